// SMS and MMS through an outside provider. This example posts each message
// as JSON to the URL in the setting sms_provider and takes incoming ones
// as JSON bodies {"from", "to", "text"} (with "content" and "content-type"
// for an MMS) posted to the receive path. Replace this file for a real
// provider's protocol. ES5 only.
system.sms = {
    send: function (message) {
        var url = system.setting('sms_provider');
        if (!/^https?:\/\//.test(url)) return;
        system.http({
            url: url,
            method: 'POST',
            body: JSON.stringify(message),
            header: [{ name: 'Content-Type', value: 'application/json' }],
            callback: function (status) {
                if (status < 200 || status > 299) console.log('SMS provider answered ' + status);
            }
        });
    },
    recv: function (method, path, domain, body, deliver) {
        var message;
        try { message = JSON.parse(body); } catch (e) { return; }
        if (message && typeof message === 'object') deliver(message);
    }
};
