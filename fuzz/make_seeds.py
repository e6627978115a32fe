#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus. The seeds are committed; run this
only to change them. Processing seeds follow the operation encoding of
ProcessingFuzzer.cpp (one byte per choice, table indices below 200)."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    path = os.path.join(here, "corpus", target, name)
    with open(path, "wb") as f:
        f.write(data)


def state_block(xml, declared=None):
    text = xml.encode("utf-8")
    length = len(text) if declared is None else declared
    return b"VC2!" + struct.pack("<i", length) + text + b"\0"


PARAMS = [("LIMITER_CEILING", "1.0"), ("LIMITER_INPUT_GAIN", "0.0"), ("LIMITER_LOOKAHEAD", "0.0"),
          ("LIMITER_MODE", "0.0"), ("LIMITER_RELEASE", "25.0"), ("LOW_LEVEL_ATTACK", "1.0"),
          ("LOW_LEVEL_GAIN_RANGE", "3.0"), ("LOW_LEVEL_RELEASE", "150.0"), ("LOW_LEVEL_THRESHOLD", "-48.0")]
DECLARATION = '<?xml version="1.0" encoding="UTF-8"?> '


def params_xml(pairs, root="PARAMS"):
    children = "".join('<PARAM id="%s" value="%s"/>' % p for p in pairs)
    return DECLARATION + "<%s>%s</%s>" % (root, children, root)


state = "StateRestoreFuzzer"
write(state, "defaults", state_block(params_xml(PARAMS)))
write(state, "changed", state_block(params_xml(
    [("LIMITER_CEILING", "2"), ("LIMITER_INPUT_GAIN", "6.5"), ("LIMITER_LOOKAHEAD", "1"), ("LIMITER_MODE", "1"),
     ("LIMITER_RELEASE", "120"), ("LOW_LEVEL_ATTACK", "2.25"), ("LOW_LEVEL_GAIN_RANGE", "7.4"),
     ("LOW_LEVEL_RELEASE", "42"), ("LOW_LEVEL_THRESHOLD", "-20.3")])))
write(state, "lower-case-root", state_block(params_xml(PARAMS[:4], "params")))
write(state, "odd-values", state_block(params_xml(
    [("LOW_LEVEL_THRESHOLD", "99"), ("LIMITER_RELEASE", "nan"), ("LIMITER_INPUT_GAIN", "-inf"),
     ("LOW_LEVEL_GAIN_RANGE", "4.449"), ("SOMETHING_ELSE", "5")])))
write(state, "no-value", state_block(DECLARATION + '<PARAMS><PARAM id="LIMITER_CEILING"/><OTHER id="LIMITER_MODE" value="1"/></PARAMS>'))
write(state, "long-declared-length", state_block('<PARAMS><PARAM id="LIMITER_LOOKAHEAD" value="1"/></PARAMS>', 100000))
write(state, "other-root", state_block('<VST3PluginState><PARAM id="LIMITER_MODE" value="1"/></VST3PluginState>'))
# Inputs that once broke the restore. regression-entity-overflow and
# regression-binary-attribute and regression-long-exponent are fuzzer artefacts,
# kept as found.
write(state, "regression-invalid-utf8",
      state_block(params_xml([("LIMITER_MODE", "1")])).replace(b'value="1"', b'value="\xff\xff\xff\xff"'))
write(state, "regression-repeated-attribute",
      state_block('<PARAMS><PARAM id="LIMITER_CEILING" value="1" value="150.0"/></PARAMS>'))
write(state, "regression-processing-instruction",
      state_block('<PARAMS><PARAM id="LIMITER_MODE" value="1"/><?xml version="1.0"?> 150.0</PARAMS>'))


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def prepare(rate, block):
    return bytes([0, rate, block])


def process(channels, length, kind, value, every=1, raw=b""):
    return bytes([1, channels, length, kind, value, every]) + raw


def param(index, value):
    return bytes([2, index, value])


def transport(mode):
    return bytes([3, mode])


# Indices into the tables of ProcessingFuzzer.cpp.
R0, R44, R48, R96, R768 = 0, 11, 12, 14, 20
B1, B64, B441, B512 = 3, 8, 9, 10
L1, L64, L256, L512, L1024, L4096, L65536 = 1, 7, 9, 12, 15, 18, 21
ONE, NAN, INF, HUGE, DENORMAL, MILLION = 2, 18, 16, 13, 5, 9
SINE, SPARSE, RAW = 2, 3, 4
processing = "ProcessingFuzzer"
write(processing, "ordinary-session",
      prepare(R48, 10) + transport(2) + process(2, L512, SINE, ONE) + param(4, 4)
      + process(2, L1024, SINE, MILLION) + param(8, 1) + process(2, L256, SINE, ONE) + transport(3)
      + process(2, L512, SINE, ONE))
write(processing, "malformed-samples",
      prepare(R44, 9) + transport(2) + process(2, L512, SPARSE, NAN, 7) + process(2, L512, SPARSE, INF, 3)
      + process(2, L1024, SPARSE, HUGE, 11) + process(2, L512, SPARSE, DENORMAL, 1)
      + process(2, L4096, SINE, ONE))
write(processing, "rates-and-blocks",
      prepare(R0, B1) + process(2, L4096, SINE, ONE) + prepare(R768, 12) + process(1, L65536, SINE, ONE)
      + prepare(R96, 2) + process(2, L64, SINE, ONE) + prepare(7, 13) + process(2, L1, SINE, ONE))
write(processing, "many-channels",
      prepare(R48, B441) + process(8, L64, RAW, 0, 1, b"".join(struct.pack("<f", x) for x in
                                                                [0.5, -1e30, 1e-42, 3.0, -0.25] * 13))
      + process(3, L256, SPARSE, NAN, 2))
write(processing, "parameters-and-transport",
      prepare(R48, B512) + param(9, 2) + process(2, L512, SINE, ONE) + param(5, 1) + param(7, 1)
      + transport(0) + process(2, L512, SINE, ONE) + transport(1) + bytes([4, 3]) + process(2, L512, SINE, ONE)
      + bytes([5]) + bytes([6, 0]) + process(1, L256, SINE, ONE) + bytes([6, 1]) + prepare(R44, B512)
      + process(2, L1024, SINE, ONE))
# Inputs that once broke processing: a host announcing INT_MAX samples per
# block; regression-nan-parameter (NaN parameter values) is a fuzzer artefact,
# kept as found.
write(processing, "regression-huge-announced-block", prepare(R48, 15) + process(2, L4096, SINE, HUGE))


# Audio files: one of each layout the reader knows, small enough to mutate.
def riff_wav(tag, channels, rate, bits, block_align, data, size_field=None, valid=0, riff=b"RIFF"):
    ext = tag == 0xFFFE
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block_align, block_align, bits)
    if ext:
        fmt += struct.pack("<HHIH", 22, valid, 3, 1) + bytes([0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
    size = len(data) if size_field is None else size_field
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size) + data
    return riff + struct.pack("<I", len(body)) + body


def extended(rate):
    import math
    m, e = math.frexp(rate)
    return struct.pack(">HQ", e - 1 + 16383, int(m * (1 << 64)))


def aiff(channels, frames, bits, rate, data, compression=None):
    comm = struct.pack(">HIH", channels, frames, bits) + extended(rate)
    if compression:
        comm += compression + b"\0\0"
    body = (b"AIFC" if compression else b"AIFF") + b"COMM" + struct.pack(">I", len(comm)) + comm
    body += b"SSND" + struct.pack(">III", 8 + len(data), 0, 0) + data
    return b"FORM" + struct.pack(">I", len(body)) + body


# regression-control-characters-in-chunk-id is a fuzzer artefact, kept as found.
# The lossy-* seeds are a tenth of a second of a 22.05 kHz sine written by
# vantor-render itself (lossy-mono.mp3, .m4a, .opus, .ogg at 32, 32, 16 and 64
# kb/s) and an HLS playlist in disguise (lossy-playlist); they are committed
# as made, not written here.
audio = "AudioFileFuzzer"
os.makedirs(os.path.join(here, "corpus", audio), exist_ok=True)
ramp16 = b"".join(struct.pack("<h", v) for v in range(-3000, 3000, 250))
write(audio, "wav-16-stereo", riff_wav(1, 2, 48000, 16, 4, ramp16))
write(audio, "wav-12-in-16", riff_wav(1, 1, 44100, 12, 2, ramp16))
write(audio, "wav-20-in-24-extensible", riff_wav(0xFFFE, 1, 96000, 24, 3, ramp16[:36], valid=20))
write(audio, "wav-float64", riff_wav(3, 1, 48000, 64, 8, struct.pack("<4d", 0.5, -0.25, 1.5, 0.0)))
write(audio, "wav-streamed", riff_wav(1, 1, 48000, 16, 2, ramp16, size_field=0xFFFFFFFF))
write(audio, "rf64", riff_wav(1, 1, 48000, 16, 2, ramp16, riff=b"RF64"))
write(audio, "aiff-24", aiff(2, 4, 24, 44100.0, bytes(24)))
write(audio, "aifc-sowt", aiff(1, 24, 16, 48000.0, ramp16, b"sowt"))
write(audio, "aifc-fl32", aiff(1, 2, 32, 48000.0, struct.pack(">2f", 0.5, -0.5), b"fl32"))
