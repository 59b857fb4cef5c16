#!/usr/bin/env python3
"""Makes the prompt sets, the call progress tones and the music on hold of a
working directory: audio_<lang>/ for every scripts/prompts-<lang>.txt, the
tone files of each tone set in audio_<tones>/, and audio_moh/.

Every file is 8 kHz mono 16-bit PCM WAV. Speech is trimmed to at most 50 ms
of silence at each end (so prompt lists join without gaps), brought to one
loudness (-20 dBFS RMS over the voiced part) and held below full scale.

Made files are cached by a hash of what makes them (synthesiser, voice, text,
processing), so an unchanged prompt is not spoken again. A file already in the
folder is replaced only when this script wrote it (it is listed with its hash
in the folder's .made list): an operator's own recordings are kept.

Usage: make_prompts.py [--cache DIR] [--jobs N] [--stats] <working directory>
"""
import argparse
import concurrent.futures
import hashlib
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import wave

import numpy as np

RATE = 8000
HERE = os.path.dirname(os.path.abspath(__file__))
# Bumped when the processing below changes, so cached files are made again.
PROCESSING = "rms20-knee0.7-trim50-v3"
TARGET_RMS_DB = -20.0
EDGE_MS = 50
SILENCE_DB = -45.0

# The synthesiser of each language: the most natural voice Debian has for it.
VOICES = {
    "en": ("festival", "cmu_us_slt_arctic_hts"),
    "de": ("espeak-ng", "de+f2"),
}
FALLBACK = ("espeak-ng", None)


def log(msg):
    print("make-prompts: " + msg, file=sys.stderr)


def read_texts(path):
    """(name, text, where) rows of a prompt file; # lines and blanks skipped."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split("\t")
            name = parts[0]
            text = parts[1].strip() if len(parts) > 1 else ""
            where = parts[2].strip() if len(parts) > 2 else ""
            if not name or any(c not in "abcdefghijklmnopqrstuvwxyz0123456789_" for c in name) or not text:
                log("%s:%d: bad line, skipped" % (os.path.basename(path), number))
                continue
            rows.append((name, text, where))
    return rows


# --- samples and files -----------------------------------------------------------

def write_wav(path, samples):
    pcm = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2")
    part = path + ".part"
    with wave.open(part, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    os.replace(part, path)


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise ValueError("%s: not 16-bit mono" % path)
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return data.astype(np.float64) / 32768.0, w.getframerate()


def to_8k(src, dst):
    # -D: no dither, so the same text makes the same file on every machine.
    subprocess.run(["sox", "-D", src, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", dst],
                   check=True, stderr=subprocess.DEVNULL)


def frame_db(x, frame):
    n = len(x) // frame
    if n == 0:
        return np.array([])
    e = x[: n * frame].reshape(n, frame)
    return 10 * np.log10(np.mean(e * e, axis=1) + 1e-12)


def finish_speech(x):
    """Sets the loudness, keeps the peaks below full scale and trims the ends."""
    frame = RATE // 100
    db = frame_db(x, frame)
    if not np.any(db > SILENCE_DB):
        return x
    # Loudness of the voiced frames only: pauses inside a sentence would
    # otherwise make long prompts louder than short ones.
    loud = db[db > SILENCE_DB - 10]
    rms_db = 10 * math.log10(np.mean(10 ** (loud / 10)))
    x = x * 10 ** ((TARGET_RMS_DB - rms_db) / 20)
    knee = 0.7
    over = np.abs(x) > knee
    x[over] = np.sign(x[over]) * (knee + (0.98 - knee) * np.tanh((np.abs(x[over]) - knee) / (0.98 - knee)))
    # Trimmed at the final level, so what is left at the ends is silence.
    db = frame_db(x, frame)
    voiced = np.nonzero(db > SILENCE_DB)[0]
    edge = EDGE_MS * RATE // 1000
    start = max(0, voiced[0] * frame - edge)
    end = min(len(x), (voiced[-1] + 1) * frame + edge)
    x = x[start:end].copy()
    # Short fades so a cut end does not click.
    fade = min(len(x) // 2, RATE // 200)
    if fade > 0:
        ramp = np.linspace(0.0, 1.0, fade)
        x[:fade] *= ramp
        x[-fade:] *= ramp[::-1]
    return x


def speak(engine, voice, language, text, out):
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw.wav")
        if engine == "festival":
            src = os.path.join(tmp, "text.txt")
            with open(src, "w", encoding="utf-8") as f:
                f.write(text + "\n")
            subprocess.run(["text2wave", "-eval", "(voice_%s)" % voice, "-o", raw, src], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif engine == "flite":
            subprocess.run(["flite", "-voice", voice, "-t", text, "-o", raw], check=True)
        else:
            subprocess.run(["espeak-ng", "-v", voice or language, "-s", "150", "-w", raw, "--", text],
                           check=True)
        mono = os.path.join(tmp, "8k.wav")
        to_8k(raw, mono)
        x, _ = read_wav(mono)
        write_wav(out, finish_speech(x))


def festival_batch(voice, items):
    """Speaks (text, cache path) items in one festival process: its start-up
    costs more than most prompts."""
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "batch.scm")
        raws = []
        with open(script, "w", encoding="utf-8") as f:
            f.write("(voice_%s)\n" % voice)
            for i, (text, _) in enumerate(items):
                raw = os.path.join(tmp, "%d.wav" % i)
                quoted = text.replace("\\", "\\\\").replace('"', '\\"')
                f.write('(utt.save.wave (SynthText "%s") "%s" \'riff)\n' % (quoted, raw))
                raws.append(raw)
        subprocess.run(["festival", "-b", script], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for raw, (_, out) in zip(raws, items):
            mono = raw + ".8k.wav"
            to_8k(raw, mono)
            x, _ = read_wav(mono)
            part = "%s.%d.%d.tmp" % (out, os.getpid(), threading.get_ident())
            write_wav(part, finish_speech(x))
            os.replace(part, out)


def engine_of(language):
    engine, voice = VOICES.get(language, FALLBACK)
    tool = "text2wave" if engine == "festival" else engine
    if shutil.which(tool) is None:
        log("%s is missing for language %s, using espeak-ng (scripts/install-deps.sh)" % (tool, language))
        return FALLBACK
    return engine, voice


# --- tones and music ---------------------------------------------------------------

def t_axis(seconds):
    return np.arange(int(seconds * RATE)) / RATE


def tone(freqs, seconds, level_db=-12.0):
    t = t_axis(seconds)
    x = sum(np.sin(2 * np.pi * f * t) for f in freqs) / len(freqs)
    return x * 10 ** (level_db / 20)


def silence(seconds):
    return np.zeros(int(seconds * RATE))


def ramped(x, ms=5):
    n = min(len(x) // 2, RATE * ms // 1000)
    if n:
        r = np.linspace(0, 1, n)
        x = x.copy()
        x[:n] *= r
        x[-n:] *= r[::-1]
    return x


def bell(freq, seconds, level_db=-14.0):
    """A struck tone: a few partials that die away."""
    t = t_axis(seconds)
    x = np.zeros_like(t)
    for ratio, amp, decay in ((1.0, 1.0, 3.0), (2.0, 0.4, 5.0), (3.0, 0.15, 8.0), (4.2, 0.08, 10.0)):
        if freq * ratio < RATE / 2 - 200:
            x += amp * np.sin(2 * np.pi * freq * ratio * t) * np.exp(-decay * t)
    x /= np.max(np.abs(x))
    return ramped(x * 10 ** (level_db / 20), 2)


def seq(*parts):
    return np.concatenate(parts)


# Call progress tones per tone set: North American ("en") and German ("de").
TONE_SETS = {
    "en": {
        "ringback": lambda: seq(ramped(tone((440, 480), 2.0)), silence(4.0)),
        "ring": lambda: seq(ramped(tone((440, 480), 1.0)), silence(1.0)),
        # The busy tone is played as "$a/busy.wav", from the prompt folder.
        "busy": lambda: seq(*[seq(ramped(tone((480, 620), 0.5)), silence(0.5)) for _ in range(4)]),
        "beep": lambda: ramped(tone((1000,), 0.3, -9.0)),
    },
    "de": {
        "ringback": lambda: seq(ramped(tone((425,), 1.0)), silence(4.0)),
        "ring": lambda: seq(ramped(tone((425,), 1.0)), silence(1.0)),
        "busy": lambda: seq(*[seq(ramped(tone((425,), 0.48)), silence(0.48)) for _ in range(4)]),
        "beep": lambda: ramped(tone((1000,), 0.3, -9.0)),
    },
}


def comfort_noise():
    rng = np.random.default_rng(7)
    white = rng.standard_normal(RATE * 4)
    # Pink-ish: a one-pole low pass on white noise.
    y = np.zeros_like(white)
    acc = 0.0
    for i, v in enumerate(white):
        acc = 0.97 * acc + 0.03 * v
        y[i] = acc
    y /= np.sqrt(np.mean(y * y))
    return y * 10 ** (-50 / 20)


def chord_music(seconds=180.0):
    """Soft music: a slow chord progression of warm pads with a gentle arpeggio."""
    # Triads in C major, as MIDI notes: I vi IV V, then ii V I IV.
    progression = [(48, 52, 55, 60), (45, 52, 57, 60), (41, 53, 57, 60), (43, 55, 59, 62),
                   (50, 53, 57, 62), (43, 55, 59, 65), (48, 52, 55, 64), (41, 53, 57, 64)]
    bar = 4.0
    rng = np.random.default_rng(3)
    out = np.zeros(int(seconds * RATE) + RATE)
    hz = lambda m: 440.0 * 2 ** ((m - 69) / 12)
    n_bars = int(seconds / bar)
    tb = t_axis(bar + 1.0)
    env = np.minimum(1.0, tb / 0.8) * np.exp(-0.25 * tb)
    env[tb > bar] *= np.linspace(1, 0, np.count_nonzero(tb > bar))
    for b in range(n_bars):
        chord = progression[b % len(progression)]
        start = int(b * bar * RATE)
        pad = np.zeros_like(tb)
        for m in chord:
            f = hz(m)
            detune = 1 + 0.002 * rng.standard_normal()
            pad += np.sin(2 * np.pi * f * detune * tb) + 0.3 * np.sin(2 * np.pi * 2 * f * tb)
        pad *= env * 0.12
        seg = out[start:start + len(tb)]
        seg += pad[: len(seg)]
        # The arpeggio: chord notes an octave up, one each half second.
        notes = [m + 12 for m in chord[1:]] + [chord[-1] + 12]
        for k in range(8):
            m = notes[k % len(notes)]
            if rng.random() < 0.15:
                continue
            at = start + int(k * 0.5 * RATE)
            b_ = bell(hz(m), 1.2, -24.0)
            stop = min(len(out), at + len(b_))
            out[at:stop] += b_[: stop - at]
    out = out[: int(seconds * RATE)]
    fade = 2 * RATE
    out[:fade] *= np.linspace(0, 1, fade)
    out[-fade:] *= np.linspace(1, 0, fade)
    rms = np.sqrt(np.mean(out * out))
    return out * (10 ** (-24 / 20) / rms)


# Files of the music folder, audio_moh/.
MUSIC = {
    "moh": lambda: chord_music(),
    "mb_beep": lambda: ramped(tone((1000,), 0.35, -9.0)),
    "noise": comfort_noise,
    "dingdong": lambda: seq(bell(988, 0.45), bell(784, 0.8)),
    "dongding": lambda: seq(bell(784, 0.45), bell(988, 0.8)),
    "page_begin": lambda: seq(bell(659, 0.3), bell(784, 0.3), bell(1047, 0.8)),
    "page_end": lambda: seq(bell(1047, 0.3), bell(784, 0.3), bell(659, 0.8)),
    "bi_gong1": lambda: bell(523, 1.2, -12.0),
    "bi_gong2": lambda: seq(bell(523, 0.6, -12.0), bell(392, 1.2, -12.0)),
    "bi_charge1": lambda: ramped(tone((1400,), 0.2, -12.0)),
    "bi_charge3": lambda: seq(*[seq(ramped(tone((1400,), 0.2, -12.0)), silence(0.15)) for _ in range(3)]),
    # Fax: CED answer tone 2100 Hz, CNG calling tone 1100 Hz 0.5 s in 3.5 s.
    "bi_ced": lambda: ramped(tone((2100,), 3.0, -12.0)),
    "bi_cng": lambda: seq(ramped(tone((1100,), 0.5, -12.0)), silence(3.0)),
    "searchapp": lambda: seq(bell(784, 0.5, -20.0), silence(0.5), bell(880, 0.5, -20.0), silence(1.5)),
}


# --- the cache and the folders --------------------------------------------------------

def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p.encode("utf-8"))
        h.update(b"\0")
    return h.hexdigest()[:32]


def file_hash(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:32]


def load_made(folder):
    made = {}
    try:
        with open(os.path.join(folder, ".made"), encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    made[parts[0]] = parts[1]
    except FileNotFoundError:
        pass
    return made


def save_made(folder, made):
    path = os.path.join(folder, ".made")
    with open(path + ".part", "w", encoding="utf-8") as f:
        for name in sorted(made):
            f.write("%s %s\n" % (name, made[name]))
    os.replace(path + ".part", path)


class Folder:
    """One audio folder of the working directory and what this script made in it."""

    def __init__(self, path):
        self.path = path
        os.makedirs(path, exist_ok=True)
        self.made = load_made(path)
        self.written = 0
        self.kept = 0

    def install(self, name, cached):
        target = os.path.join(self.path, name + ".wav")
        if os.path.exists(target) and os.path.getsize(target) > 0:
            mine = self.made.get(name)
            if mine is None or mine != file_hash(target):
                self.kept += 1  # the operator's own recording
                return
            if mine == file_hash(cached):
                return
        shutil.copyfile(cached, target + ".part")
        os.replace(target + ".part", target)
        self.made[name] = file_hash(target)
        self.written += 1


def make_cached(cache, key, build):
    path = os.path.join(cache, key + ".wav")
    if os.path.exists(path):
        return path, False
    part = "%s.%d.%d.tmp" % (path, os.getpid(), threading.get_ident())
    build(part)
    os.replace(part, path)
    return path, True


def stats_of(path):
    x, _ = read_wav(path)
    frame = RATE // 100
    db = frame_db(x, frame)
    voiced = np.nonzero(db > SILENCE_DB)[0]
    lead = voiced[0] * 10 if len(voiced) else 0
    tail = (len(db) - 1 - voiced[-1]) * 10 if len(voiced) else 0
    loud = db[db > SILENCE_DB - 10]
    rms = 10 * math.log10(np.mean(10 ** (loud / 10))) if len(loud) else -100
    peak = 20 * math.log10(np.max(np.abs(x)) + 1e-12)
    return rms, peak, lead, tail


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--cache", default=os.environ.get("TELSRVD_PROMPT_CACHE",
                                                      os.path.join(os.path.dirname(HERE), "build", "prompt-cache")))
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("--stats", action="store_true", help="print the loudness and trim figures of the set")
    args = ap.parse_args()
    os.makedirs(args.cache, exist_ok=True)
    languages = sorted(f[len("prompts-"):-len(".txt")] for f in os.listdir(HERE)
                       if f.startswith("prompts-") and f.endswith(".txt"))
    spoken = 0
    jobs = []  # (folder, name, key, build)
    folders = {}

    def folder(name):
        if name not in folders:
            folders[name] = Folder(os.path.join(args.dir, name))
        return folders[name]

    batches = {}  # festival voice -> [(text, cache path)] not cached yet
    for language in languages:
        engine, voice = engine_of(language)
        for name, text, _ in read_texts(os.path.join(HERE, "prompts-%s.txt" % language)):
            key = digest("speech", PROCESSING, engine, voice or language, language, text)
            jobs.append((folder("audio_" + language), name, key,
                         lambda out, e=engine, v=voice, l=language, t=text: speak(e, v, l, t, out)))
            cached = os.path.join(args.cache, key + ".wav")
            if engine == "festival" and not os.path.exists(cached):
                batch = batches.setdefault(voice, [])
                if (text, cached) not in batch:
                    batch.append((text, cached))
                    spoken += 1
    for tones, files in TONE_SETS.items():
        for name, make in files.items():
            jobs.append((folder("audio_" + tones), name, digest("tone", tones, name, PROCESSING, "2"),
                         lambda out, m=make: write_wav(out, m())))
    for name, make in MUSIC.items():
        jobs.append((folder("audio_moh"), name, digest("music", name, PROCESSING, "2"),
                     lambda out, m=make: write_wav(out, m())))

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        chunks = []
        for voice, items in batches.items():
            n = max(1, args.jobs)
            chunks += [(voice, items[i::n]) for i in range(n) if items[i::n]]
        list(pool.map(lambda c: festival_batch(*c), chunks))
        results = list(pool.map(lambda j: make_cached(args.cache, j[2], j[3]), jobs))
    for (f, name, _, _), (cached, fresh) in zip(jobs, results):
        spoken += fresh
        f.install(name, cached)
    for f in folders.values():
        save_made(f.path, f.made)
    log("%d made, %d copied into %s, %d own recordings kept" % (
        spoken, sum(f.written for f in folders.values()), args.dir, sum(f.kept for f in folders.values())))
    if args.stats:
        for language in languages:
            figures = [stats_of(os.path.join(args.dir, "audio_" + language, n + ".wav"))
                       for n, _, _ in read_texts(os.path.join(HERE, "prompts-%s.txt" % language))]
            rms = [r for r, _, _, _ in figures]
            print("%s: %d prompts, RMS %.1f..%.1f dBFS, peak max %.1f dBFS, lead max %d ms, tail max %d ms"
                  % (language, len(figures), min(rms), max(rms), max(p for _, p, _, _ in figures),
                     max(l for _, _, l, _ in figures), max(t for _, _, _, t in figures)))


if __name__ == "__main__":
    main()
