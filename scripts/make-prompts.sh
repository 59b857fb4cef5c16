#!/usr/bin/env bash
# Makes the prompt sets (audio_<lang>/ from scripts/prompts-<lang>.txt), the
# tone sets and the music folder (audio_moh/) of a working directory, as
# 8 kHz mono 16-bit WAV files. Made files are cached by the hash of their
# text (build/prompt-cache, or $TELSRVD_PROMPT_CACHE); an operator's own
# recordings in the folders are kept. See scripts/make_prompts.py.
# Usage: scripts/make-prompts.sh <working directory> [--stats]
set -euo pipefail
dir=${1:?usage: make-prompts.sh <working directory> [--stats]}
shift
here=$(cd "$(dirname "$0")" && pwd)
# Debian's python3 has the numpy of install-deps.sh; a python3 earlier
# in PATH may not.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
for tool in sox espeak-ng; do
    command -v "$tool" >/dev/null || { echo "make-prompts: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
exec "$py" "$here/make_prompts.py" "$@" "$dir"
