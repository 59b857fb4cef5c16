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
