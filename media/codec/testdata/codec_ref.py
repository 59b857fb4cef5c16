#!/usr/bin/env python3
"""Reference checks of the codec tests: G.711 through audioop, and the
signal-to-noise ratio of decoded audio against its source (numpy).

  codec_ref.py compress FILE        16384 codes of the 14-bit values -8192..8191
  codec_ref.py linear FILE          65536 codes of the samples -32768..32767
  codec_ref.py expand FILE          256 values (s16le)
  codec_ref.py convert U2A A2U      both 256-byte tables against the composition
  codec_ref.py snr REF TEST RATE [LOW HIGH [MAXLAG [fit]]]
                                    with fit, TEST is scaled by its best gain first
  codec_ref.py check                "ok" when numpy is there
Each prints one line: "ok", the differing entries, or the SNR in dB.
"""
import os
import struct
import sys
import warnings

try:
    import numpy as np
except ImportError:
    np = None
    # Debian's python3-numpy is seen by the system interpreter only; another
    # python3 earlier in PATH hands over to it.
    SYSTEM = "/usr/bin/python3"
    if os.path.exists(SYSTEM) and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM) \
            and not os.environ.get("CODEC_REF_NO_REEXEC"):
        os.environ["CODEC_REF_NO_REEXEC"] = "1"
        os.execv(SYSTEM, [SYSTEM] + sys.argv)

warnings.simplefilter("ignore", DeprecationWarning)
import audioop  # noqa: E402


def read(path):
    with open(path, "rb") as f:
        return f.read()


def compress(path):
    ours = read(path)
    bad = [i for i in range(16384)
           if ours[i] != audioop.lin2ulaw(struct.pack("<h", 4 * (i - 8192)), 2)[0]]
    print("ok" if not bad and len(ours) == 16384 else "differ %s" % bad[:10])


def linear(path):
    ours = read(path)
    bad = []
    for k in range(65536):
        s = k - 32768
        t = int(s / 4) * 4  # toward zero
        if ours[k] != audioop.lin2ulaw(struct.pack("<h", t), 2)[0]:
            bad.append(s)
    print("ok" if not bad and len(ours) == 65536 else "differ %s" % bad[:10])


def convert(u2a_path, a2u_path):
    u2a, a2u = read(u2a_path), read(a2u_path)
    out = []
    for c in range(256):
        want = audioop.lin2alaw(audioop.ulaw2lin(bytes([c]), 2), 2)[0]
        if u2a[c] != want:
            out.append("u2a %02x=%02x" % (c, u2a[c]))
        want = audioop.lin2ulaw(audioop.alaw2lin(bytes([c]), 2), 2)[0]
        if a2u[c] != want:
            out.append("a2u %02x=%02x" % (c, a2u[c]))
    print(" ".join(out) if out else "ok")


def snr(ref_path, test_path, rate, low=None, high=None, max_lag=64, fit=False):
    ref = np.frombuffer(read(ref_path), dtype="<i2").astype(np.float64)
    test = np.frombuffer(read(test_path), dtype="<i2").astype(np.float64)
    n = min(len(ref), len(test))
    ref, test = ref[:n], test[:n]
    if low is not None:
        spectrum_r, spectrum_t = np.fft.rfft(ref), np.fft.rfft(test)
        freq = np.fft.rfftfreq(n, 1.0 / rate)
        keep = (freq >= low) & (freq <= high)
        ref = np.fft.irfft(spectrum_r * keep, n)
        test = np.fft.irfft(spectrum_t * keep, n)
    # The coders and resamplers delay the signal, by fractions of a sample
    # too (summing two 16 kHz phases delays by a quarter of an 8 kHz
    # sample): take the best lag in eighths of a sample, and leave out the
    # first and last 20 ms where filters settle.
    edge = rate // 50 + max_lag + 1
    spectrum_t = np.fft.rfft(test)
    freq = np.fft.rfftfreq(n)
    r = ref[edge:n - edge]

    def value_at(lag):
        shifted = np.fft.irfft(spectrum_t * np.exp(2j * np.pi * freq * lag), n)
        t = shifted[edge:n - edge]
        if fit:
            t = t * (np.dot(r, t) / max(np.dot(t, t), 1e-9))
        noise = np.sum((r - t) ** 2)
        return 10 * np.log10(np.sum(r ** 2) / max(noise, 1e-9))

    # The cross-correlation picks the few integer lags worth measuring.
    correlation = np.fft.irfft(np.conj(np.fft.rfft(ref)) * spectrum_t, n)
    lags = sorted(range(-max_lag, max_lag + 1), key=lambda lag: -correlation[lag % n])[:3]
    best_lag = max(lags, key=value_at)
    best = max(value_at(best_lag + k / 8.0) for k in range(-8, 9))
    print("%.1f" % best)


def level(path, skip):
    # RMS level in dBFS of an s16le file, past its first skip samples where
    # the coders settle; a full-scale sine reads -3.0.
    x = np.frombuffer(read(path), dtype="<i2").astype(np.float64)[skip:]
    rms = np.sqrt(np.mean(x ** 2)) if len(x) else 0.0
    print("%.2f" % (20 * np.log10(max(rms, 1e-9) / 32768.0)))


def main():
    command = sys.argv[1]
    if command == "compress":
        compress(sys.argv[2])
    elif command == "linear":
        linear(sys.argv[2])
    elif command == "convert":
        convert(sys.argv[2], sys.argv[3])
    elif command == "check":
        print("ok" if np is not None else "no numpy")
    elif command == "level":
        level(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 0)
    elif command == "snr":
        args = sys.argv[2:]
        rate = int(args[2])
        low = float(args[3]) if len(args) > 3 else None
        high = float(args[4]) if len(args) > 4 else None
        max_lag = int(args[5]) if len(args) > 5 else 64
        fit = len(args) > 6 and args[6] == "fit"
        snr(args[0], args[1], rate, low, high, max_lag, fit)


if __name__ == "__main__":
    main()
