// Billing of domain accounts. This example keeps no accounts: a request of
// the billing resource answers an empty balance, other actions are logged.
// Replace this file with the site's billing rules. ES5 only.
system.bill = function (request) {
    if (typeof request !== 'object' || request === null) return;
    if (request.action === 'retrieve') {
        if (request.id) request.callback(request.id, 200, JSON.stringify({ domain: request.domain, balance: 0 }));
        return;
    }
    console.log('Billing: ' + request.action + ' for ' + request.domain);
    if (request.id) request.callback(request.id, 200, 'true');
};
