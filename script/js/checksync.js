// The event of the check-sync NOTIFY that asks a phone to read its
// configuration again (reboot: to restart as well). Replace this file to
// answer per phone family from the user agent. ES5 only.
system.checksync = function (userAgent, reboot) {
    return reboot === true ? 'check-sync;reboot=true' : 'check-sync';
};
