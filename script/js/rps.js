// The redirection services of the phone vendors: this file only logs what
// the exchange asks; replace it with one that speaks to a vendor's service.
// system.rps(operation, mac, domain, httpPort, httpsPort): operation "add"
// (the device belongs to the domain), "sub" (it does not any more) or
// "reset" (every device follows). ES5 only.
(function () {
    system.rps = function (operation, mac, domain, httpPort, httpsPort) {
        console.log('RPS ' + operation + ' ' + mac + ' ' + domain + ' ' + httpPort + ' ' + httpsPort);
    };
})();
