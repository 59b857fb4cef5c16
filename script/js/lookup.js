// Caller-ID lookup for trunk calls of domains with spam screening on. This
// example asks the provider named by the setting spam_provider when it is
// an http(s) URL: GET <url>?number=<caller> answering JSON such as
// {"score": 85, "name": "Spam?"}. Any other provider name leaves the call
// unscreened. Replace this file for a real provider. ES5 only.
system.lookup = function (domain, provider, request, call, done) {
    if (!/^https?:\/\//.test(provider)) return false;
    system.http({
        url: provider + (provider.indexOf('?') < 0 ? '?' : '&') + 'number=' +
            encodeURIComponent(request['from-number']),
        method: 'GET',
        callback: function (status, body) {
            var answer = {};
            if (status === 200) {
                try {
                    var data = JSON.parse(body);
                    answer.score = Number(data.score) || 0;
                    if (data.name) answer['from-display'] = String(data.name);
                } catch (e) { answer = {}; }
            }
            done(call, answer);
        }
    });
    return true;
};
