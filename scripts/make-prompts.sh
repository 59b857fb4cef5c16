#!/usr/bin/env bash
# Makes the default English prompt set in a working directory: every prompt
# of prompts-en.txt spoken by espeak-ng, and the call progress tones, as
# 8 kHz mono 16-bit WAV files in <dir>/audio_en/. Files already there are
# kept, so an operator's own recordings survive a new install.
# Usage: scripts/make-prompts.sh <working directory>
set -euo pipefail
dir=${1:?usage: make-prompts.sh <working directory>}
here=$(cd "$(dirname "$0")" && pwd)
list=$here/prompts-en.txt
for tool in espeak-ng sox; do
    command -v "$tool" >/dev/null || { echo "make-prompts: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
out=$dir/audio_en
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

to_8k() { # in out
    sox "$1" -r 8000 -c 1 -b 16 -e signed-integer "$2.part.wav" && mv "$2.part.wav" "$2"
}

made=0
while IFS=$'\t' read -r name text; do
    case "$name" in '' | '#'*) continue ;; esac
    case "$name" in *[!a-z0-9_]*) echo "make-prompts: bad name '$name', skipped" >&2; continue ;; esac
    [ -s "$out/$name.wav" ] && continue
    espeak-ng -v en -s 150 -w "$tmp/speech.wav" -- "$text"
    to_8k "$tmp/speech.wav" "$out/$name.wav"
    made=$((made + 1))
done <"$list"

# Tones: ringback 440+480 Hz 2 s on 4 s off, a ring of the same two
# tones, and a 1000 Hz beep.
tone() { # name sox-synth-arguments...
    local name=$1
    shift
    [ -s "$out/$name.wav" ] && return 0
    sox -n -r 8000 -c 1 -b 16 -e signed-integer "$out/$name.wav" "$@"
    made=$((made + 1))
}
tone ringback synth 2 sine 440 sine 480 remix - gain -12 pad 0 4
tone ring synth 1 sine 440 sine 480 remix - gain -12 pad 0 1
tone beep synth 0.3 sine 1000 gain -9
echo "make-prompts: $made files made in $out"
