// Phone models and their default buttons, for the button templates and the
// provisioning of function keys. The list below holds one vendor as an
// example; replace this file to add the phones of a site. ES5 only.
(function () {
    var vendors = {
        Examplephone: {
            'EP-10': { keys: 4 },
            'EP-20': { keys: 10 }
        }
    };

    system.getVendorAndModels = function () {
        var out = [];
        for (var vendor in vendors) {
            if (!vendors.hasOwnProperty(vendor))
                continue;
            var models = [];
            for (var model in vendors[vendor])
                if (vendors[vendor].hasOwnProperty(model))
                    models.push(model);
            out.push({ vendor: vendor, models: models });
        }
        return JSON.stringify(out);
    };

    // "Examplephone EP-20 1.2.3" style texts: vendor, model, firmware.
    function parseProduct(text) {
        var m = /^(Examplephone)[ \/]+(EP-[0-9]+)(?:[ \/]+([0-9][0-9.]*))?/i.exec(text || '');
        if (m === null || !vendors.Examplephone.hasOwnProperty(m[2].toUpperCase()))
            return null;
        return { vendor: 'Examplephone', model: m[2].toUpperCase(), version: m[3] || '' };
    }

    // DHCP: the vendor class (option 60) names the product.
    system.getVendorModelDhcp = function (mac, vendorClass, hostName, ip) {
        return parseProduct(vendorClass) || parseProduct(hostName) || {};
    };

    system.getVendorModelHttp = function (mac, userAgent) {
        return parseProduct(userAgent) || {};
    };

    // TFTP and FTP: "ep" and the MAC, ".cfg", served from a small template.
    system.getVendorModelTftp = function (fileName, user) {
        var m = /(?:^|\/)ep([0-9a-f]{12})\.cfg$/i.exec(fileName || '');
        if (m === null)
            return {};
        return {
            vendor: 'Examplephone',
            model: '',
            version: '',
            mac: m[1].toUpperCase(),
            response: 'server={ip-adr}\nmac={mac}\n',
            encoding: 'ascii',
            show: true
        };
    };

    // SIP "ua-profile" subscriptions: no redirect, no NOTIFY.
    system.getVendorModelSip = function (vendor, model, version, mac) {
        if (String(vendor).toLowerCase() !== 'examplephone')
            return {};
        return { vendor: 'Examplephone', model: model, version: version, url: '', notify: false, contact: false };
    };

    // The first key is the line key, the rest start empty.
    system.getButtons = function (vendor, model, flag) {
        var models = vendors.hasOwnProperty(vendor) ? vendors[vendor] : null;
        if (models === null || !models.hasOwnProperty(model))
            return '';
        var buttons = [];
        for (var i = 1; i <= models[model].keys; i++)
            buttons.push({
                number: String(i),
                type: i === 1 ? 'line' : '',
                parameter: '',
                pickup: '',
                label: '',
                identity: '',
                mode: ''
            });
        return JSON.stringify({ buttons: buttons });
    };
})();
