// Shared code of the trunk scripts: loaded into every scripted trunk's own
// context before the trunk's file "trunk-<code>.js". Empty by default.
