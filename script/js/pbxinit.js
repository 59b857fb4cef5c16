// Runs once at the end of start-up, after the system scripts and the
// manifest's scripts are loaded.
system.pbxInit = function () {
    console.log('Script start-up complete');
};
