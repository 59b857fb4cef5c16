// Certificates from an ACME authority. This example keeps the answers to
// the authority's HTTP challenges (set by the site's own ordering code
// through acmeTokens) and logs the certificate operations it is asked
// for. Replace this file with a full ACME client. ES5 only.
var acmeTokens = acmeTokens || {};
system.acme = function (operation) {
    if (operation.operation === 'challenge') {
        var token = operation.token.substring('/.well-known/acme-challenge/'.length);
        return acmeTokens.hasOwnProperty(token) ? acmeTokens[token] : '';
    }
    console.log('ACME ' + operation.operation + ' ' + operation.names.join(' '));
};
