// Voicemail transcription and spoken-text prompts. This example has no
// recogniser or synthesiser: voicemail goes on without a text and prompts
// are made by nobody, so the commands play what exists. Replace this file
// with one that asks a speech service. ES5 only.
system.transcribe = function (id, audio, truncated, language, country, done) {
    done(id, '');
};
system.speech = function (names, command, done) {
    done([], command);
};
