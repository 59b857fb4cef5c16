// Emergency numbers and locations for an outside emergency-location
// provider. This example only logs what it is told; replace this file with
// one that speaks to the provider set in location_provider. ES5 only.
system.eani = function (domain, account, number) {
    console.log('EANI ' + domain + ' ' + (account || '(domain)') + ' ' + number);
};
system.location = function (event) {
    console.log('Location ' + event.operation + ' ' + event.domain + ' ' + (event.id || ''));
};
