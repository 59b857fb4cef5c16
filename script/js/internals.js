// Event dispatch for scripts: system.on(name, handler) registers a handler,
// system.emit(name, ...) calls the handlers of that name in the order they
// were registered, and system.off(name, handler) removes one. The host
// calls system.off() with no arguments before it runs a changed file; that
// drops the handlers the file registered last time, so a reloaded file does
// not see its events twice. ES5 only: the engine has no let, arrows or
// template literals.
(function () {
    var events = {};
    system.events = events;

    system.on = function (name, handler) {
        if (typeof handler !== 'function')
            return;
        if (!events.hasOwnProperty(name))
            events[name] = [];
        events[name].push({ handler: handler, file: typeof filename === 'string' ? filename : '' });
    };

    system.off = function (name, handler) {
        var names = [];
        var key, i, list;
        if (arguments.length === 0) {
            var file = typeof filename === 'string' ? filename : '';
            for (key in events)
                if (events.hasOwnProperty(key))
                    names.push(key);
            for (i = 0; i < names.length; i++) {
                list = events[names[i]];
                events[names[i]] = list.filter(function (entry) { return entry.file !== file; });
            }
            return;
        }
        if (!events.hasOwnProperty(name))
            return;
        list = events[name];
        events[name] = list.filter(function (entry) {
            return handler !== undefined && entry.handler !== handler;
        });
    };

    // The number of handlers called: the host refuses a request that no
    // handler will answer.
    system.emit = function (name) {
        if (!events.hasOwnProperty(name))
            return 0;
        var args = Array.prototype.slice.call(arguments, 1);
        var list = events[name].slice();
        for (var i = 0; i < list.length; i++)
            list[i].handler.apply(system, args);
        return list.length;
    };
})();
