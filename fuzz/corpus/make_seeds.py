#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/<target>/).

The seeds are small inputs that reach the interesting paths at once (a calibration found and
saved, a damaged file, unterminated driver texts...), from which the fuzzer mutates. Run it
from anywhere; it rewrites only the files it names.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def f32(x):
    return struct.pack("<f", x)


def i16(x):
    return struct.pack("<h", x)


def u16(x):
    return struct.pack("<H", x)


# ---- fuzz_algo_process -------------------------------------------------------------------
# flags, then ops: 0 raw floats, 1 int16 counts, 2 rate, 3 sphere point, 4 repeat.
def sphere_walk(count, seed):
    out = b""
    a, b = 1234 * seed, 40000
    for k in range(count):
        a = (a + 7919 * (k + 1)) % 65536
        b = (b * 75 + 74) % 65537 % 65536
        pitch = (k * 37 + seed * 11) % 256
        roll = (k * 53 + 17) % 256
        out += bytes([3]) + u16(a) + u16(b) + bytes([pitch, roll])
    return out


def sphere_flags(cx, cy, cz, sx, sy, sz, radius_byte):
    return bytes([2, cx & 0xFF, cy & 0xFF, cz & 0xFF, sx, sy, sz, radius_byte])


write("fuzz_algo_process", "sphere_at_10hz", sphere_flags(3, -2, 1, 128, 140, 110, 160) + sphere_walk(200, 1))
write("fuzz_algo_process", "sphere_rate_changes",
      sphere_flags(-5, 4, 0, 120, 128, 136, 200) + sphere_walk(40, 2) + bytes([2]) + i16(50)
      + sphere_walk(150, 3) + bytes([2]) + i16(0) + sphere_walk(10, 4) + bytes([2]) + i16(151)
      + sphere_walk(30, 5) + bytes([2]) + i16(-3) + sphere_walk(10, 6))
cal = b"".join(i16(v) for v in (1050, 0, 0, 30, 980, 0, -100, 120, 1010, 123, -456, 789))
write("fuzz_algo_process", "stored_calibration",
      bytes([3]) + cal + bytes([0, 0, 0, 128, 128, 128, 160]) + sphere_walk(120, 7))
extreme = b"".join(i16(v) for v in (32767, -32768, 5, 32767, -32768, 0, 2000, -2000, 1, 32767, -32768, 0))
write("fuzz_algo_process", "extreme_calibration", bytes([1]) + extreme + sphere_walk(60, 8))
special = b""
for bits in (0x7FC00000, 0x7F800000, 0xFF800000, 0x00000001, 0x80000000, 0x3F800000):
    special += bytes([0]) + f32(0.0) + f32(0.0) + f32(1.0) + struct.pack("<I", bits) + f32(20.0) + f32(-40.0)
special += bytes([0]) + f32(1e-22) + f32(0.0) + f32(0.0) + f32(0.0) + f32(20.0) + f32(-40.0)
special += bytes([1]) + i16(0) + i16(0) + i16(1000) + i16(32767) + i16(-32768) + i16(0)
special += bytes([4, 40])
write("fuzz_algo_process", "edge_values", special)
limit = b""
for v in (2200.0, -2200.0, 2200.001, math.nextafter(2200.0, 0.0)):
    limit += bytes([0]) + f32(0.0) + f32(0.0) + f32(1.0) + f32(v) + f32(v) + f32(-v)
write("fuzz_algo_process", "range_limit", limit)


# ---- fuzz_invert_matrix ------------------------------------------------------------------
# mode, size, 81 values (mode 0: float bits; 1 and 2: int8 / 16).
def identity_bits(n):
    return b"".join(f32(1.0 if (i // 9 == i % 9 and i // 9 < n) else 0.0) for i in range(81))


write("fuzz_invert_matrix", "identity_4", bytes([0, 4]) + identity_bits(4))
swap = [0] * 81
swap[0 * 9 + 1] = 16
swap[1 * 9 + 1] = 32
swap[2 * 9 + 0] = 16
swap[1 * 9 + 0] = 0
swap[2 * 9 + 2] = 16
write("fuzz_invert_matrix", "zero_pivot_exchange", bytes([1, 3]) + bytes(v & 0xFF for v in swap))
write("fuzz_invert_matrix", "dominant_9", bytes([2, 9]) + bytes(((i * 37) % 256) for i in range(81)))
write("fuzz_invert_matrix", "tiny_pivot", bytes([0, 2]) + f32(1e-30) + f32(1.0) + b"\0" * 28 + f32(1.0)
      + f32(1.0) + b"\0" * (81 * 4 - 48))
write("fuzz_invert_matrix", "nan_pivot", bytes([0, 2]) + struct.pack("<I", 0x7FC00000) + f32(1.0)
      + b"\0" * 28 + f32(1.0) + f32(1.0) + b"\0" * (81 * 4 - 48))


# ---- fuzz_fits -----------------------------------------------------------------------------
# n (uint16), mode, [ellipsoid: centre 3 x int16, axes 3 bytes, tilt], samples, candidate.
def ellipsoid_points(count, seed):
    out = b""
    a, b = 977 * seed, 12345
    for k in range(count):
        a = (a + 40503) % 65536
        b = (b * 69069 + 1) % 65536
        out += u16(a) + u16(b) + bytes([(k * 29 + seed) % 256])
    return out


for n, seed, axes in ((20, 1, (100, 80, 60)), (300, 2, (100, 100, 100)), (60, 3, (140, 60, 90))):
    head = u16(n) + bytes([2]) + i16(3000) + i16(-1500) + i16(700) + bytes(axes) + bytes([30])
    write("fuzz_fits", "ellipsoid_%d" % n, head + ellipsoid_points(n, seed) + bytes([1 + 2 * 12]) + f32(45.0))
write("fuzz_fits", "no_samples", u16(0) + bytes([1]) + bytes([0]) + b"\0" * 52)
flat = u16(20) + bytes([1]) + b"".join(i16(k * 700) + i16((k * 3000) % 20000) + i16(0) for k in range(20))
write("fuzz_fits", "flat_samples", flat + bytes([0]) + b"\0" * 52)
nan_candidate = (u16(20) + bytes([2]) + i16(0) + i16(0) + i16(0) + bytes([100, 100, 100, 0])
                 + ellipsoid_points(20, 4) + bytes([1 + 2 * 3]) + struct.pack("<I", 0x7FC00000))
write("fuzz_fits", "nan_in_candidate", nan_candidate)


# ---- fuzz_cal_file -------------------------------------------------------------------------
# mode byte: even = the file's bytes follow; odd = a calibration to save (bit 1: plausible).
def record(values, sep=" "):
    s = (sum(v & 0xFFFF for v in values) & 0xFFFF)
    s = s - 65536 if s > 32767 else s
    return sep.join(str(v) for v in list(values) + [s])


def padded(text, size=128):
    data = text.encode()
    return data + b"\0" * (size - len(data))


identity = [1000, 0, 0, 0, 1000, 0, 0, 0, 1000, 0, 0, 0]
calibrated = [987, 0, 0, -12, 1012, 0, 40, -33, 1001, 123, -4567, 21999]
write("fuzz_cal_file", "identity", b"\0" + padded(record(identity)))
write("fuzz_cal_file", "calibrated", b"\0" + padded(record(calibrated)))
write("fuzz_cal_file", "negative_checksum", b"\0" + padded(record([32767, 32767] + [0] * 10)))
write("fuzz_cal_file", "tabs_and_newlines", b"\0" + padded(record(calibrated, "\t\n ")))
write("fuzz_cal_file", "twelve_numbers", b"\0" + padded(" ".join(str(v) for v in identity)))
write("fuzz_cal_file", "longer_file", b"\0" + padded(record(calibrated), 200))
write("fuzz_cal_file", "out_of_range", b"\0" + padded("32768 " + record(identity)[5:]))
write("fuzz_cal_file", "no_terminator", b"\0" + (record(calibrated) + " " + "7" * 128).encode()[:128] + b"99")
write("fuzz_cal_file", "save_plausible", bytes([3]) + bytes(range(24)) + padded(record(identity), 200))
save_raw = bytes([1]) + b"".join(f32(v) for v in (1.0, 0, 0, 0.0125, 1.0, 0, -0.0125, 0, 1.0)) \
    + f32(-5.67) + f32(2199.9) + struct.pack("<I", 0x7FC00000)
write("fuzz_cal_file", "save_with_nan", save_raw)
write("fuzz_cal_file", "save_over_short_file", bytes([1]) + b"".join(f32(v) for v in (1.0, 0, 0, 0, 1.0, 0, 0, 0, 1.0))
      + f32(32.0) + f32(-3276.7) + f32(3276.8) + b"junk")

# Values that pass the 16-bit and checksum checks but no installation produces, and the gate's
# own bounds, which load.
write("fuzz_cal_file", "zero_matrix", b"\0" + padded(record([0] * 12)))
write("fuzz_cal_file", "element_32767", b"\0" + padded(record([32767] + identity[1:])))
write("fuzz_cal_file", "gate_bounds", b"\0" + padded(record([1100, 0, 0, -85, 900, 0, 250, -250, 1100, 22000, -22000, 0])))


# ---- fuzz_cal_replace ----------------------------------------------------------------------
# start byte (1 former file, 2 stale temporary file, 4 torn former file), then rounds of
# 12 x u16 calibration, mode (1 raw element, 2 cut, 4 failed call), [element, float bits],
# cut_at, cut_bytes, fail_at, errno choice, write_chunk choice, [chunk], survivor.
def replace_round(seed, mode, cut_at=0, cut_bytes=0, fail_at=0, err=0, chunk=1, survivor=0,
                  raw=None):
    out = b"".join(u16((seed * 7919 + 131 * k) % 65536) for k in range(12)) + bytes([mode])
    if mode & 1:
        out += bytes([raw[0]]) + f32(raw[1])
    out += bytes([cut_at, cut_bytes, fail_at, err, chunk])
    if chunk % 4 == 0:
        out += bytes([7])
    return out + bytes([survivor])


write("fuzz_cal_replace", "clean_saves", bytes([1]) + replace_round(1, 0) + replace_round(2, 0))
write("fuzz_cal_replace", "torn_write", bytes([1]) + replace_round(3, 2, cut_at=2, cut_bytes=60, survivor=3)
      + replace_round(4, 0))
write("fuzz_cal_replace", "failed_rename", bytes([3]) + replace_round(5, 4, fail_at=7, err=1)
      + replace_round(6, 6, cut_at=5, fail_at=2, err=0, survivor=1))
write("fuzz_cal_replace", "short_writes", bytes([5]) + replace_round(7, 0, chunk=4)
      + replace_round(8, 1, raw=(0, 32.767)))


# ---- fuzz_driver_texts ---------------------------------------------------------------------
# ops: 0 mag text, 1 accel text, 2 chip text (each: length byte, bytes), 3 registers, 4 layout,
# 5 process.
def text_op(op, text):
    data = text.encode() if isinstance(text, str) else text
    return bytes([op, len(data)]) + data


def hex32(v):
    return "%x" % (v & 0xFFFFFFFF)


def hex16(v):
    return "%x" % (v & 0xFFFF)


cycles = text_op(2, "  SIMCHIP-1 extra words\0") + bytes([3, 0x1F, 0x02, 0xFE])
for k in range(90):
    az = k * 2.399963
    el = math.asin(((k * 0.618034) % 1.0) * 2.0 - 1.0)
    mx = int(1250 * math.cos(el) * math.cos(az)) + 200
    my = int(1250 * math.cos(el) * math.sin(az)) - 300
    mz = int(1250 * math.sin(el)) + 100
    p = ((k * 37) % 360 - 180) * math.pi / 180
    q = ((k * 53) % 180 - 90) * math.pi / 180
    ax, ay, az_ = int(1000 * math.sin(q)), int(-1000 * math.sin(p) * math.cos(q)), int(1000 * math.cos(p) * math.cos(q))
    cycles += text_op(0, "%s %s %s\0" % (hex32(mx), hex32(my), hex32(mz)))
    cycles += text_op(1, "%s %s %s\0" % (hex16(ax), hex16(ay), hex16(az_)))
    cycles += bytes([5])
write("fuzz_driver_texts", "calibrating_cycles", cycles)
write("fuzz_driver_texts", "documented_examples",
      text_op(1, "ff9c 64 0\0") + text_op(0, "ff9c 64 0\0") + bytes([5]) + text_op(1, "ffffff9c 64 0\0")
      + text_op(0, "ffffff38 c8 0\0") + bytes([5]) + text_op(1, "18000 -5 +7\0") + bytes([5]))
write("fuzz_driver_texts", "unterminated",
      text_op(2, "C" * 128) + text_op(0, "1" * 128) + text_op(1, ("ab " * 43)[:128]) + bytes([5])
      + text_op(0, "7\0") + text_op(1, "") + bytes([5]) + bytes([4]) + struct.pack("<i", 9) + bytes([5])
      + bytes([4]) + struct.pack("<i", -1) + text_op(0, "0x10 -0x20 fffffffff\0") + bytes([5]))
write("fuzz_driver_texts", "short_texts_over_stale",
      text_op(0, "1111 2222 3333 4444 5555\0") + text_op(0, "9") + text_op(1, "\t\n12\v") + text_op(2, " \t")
      + text_op(2, "\0") + bytes([5]))


# ---- fuzz_replay_trace ---------------------------------------------------------------------
# The traces of the replay tests, and lines of every command with their edge cases.
import shutil

for name in ("basic", "tumble"):
    shutil.copy(os.path.join(HERE, "..", "..", "tests", "tools", "replay", "data", name + ".trace"),
                os.path.join(HERE, "fuzz_replay_trace", name + ".trace"))
write("fuzz_replay_trace", "every_command",
      "# comment\n\nrate 10\nlayout 9\nlayout -1\ncrosstalk 0x9F 128 0x7f\n"
      "sample 0 0 3e8 ffffff38 c8 0 # trailing\n\tsample\t-3e8 +64 0x10 -0x20 0XfFfFfFfF 7\r\n"
      "rate -2147483648\nrate 2147483647\nsample ffff 8000 7fff 0 0 0\n")
write("fuzz_replay_trace", "bad_lines",
      "rate 10\nsample 1 2 3 4 5 100000000\n")
write("fuzz_replay_trace", "nul_byte", b"rate 10\nlayout 1\0 2\n")
write("fuzz_replay_trace", "long_tokens", "sample " + " ".join(["0000000000000000000000000000000000000001"] * 6) + "\n")


# ---- fuzz_sim_script -----------------------------------------------------------------------
# A size byte for the line formatters, then the script.
write("fuzz_sim_script", "every_command", bytes([79]) + (
    "# driver script\nclock 0x3B9ACA00\nlayout 9\nchipinfo  TQ5046W rev 2\nregister 0 94\n"
    "register 60 0x9f\nregister 61 128\nregister 62 127\nopen 1\ndelay 20\nmag ff9c 64 0\n"
    "acc ffffff38 c8 3e8\nrun 300ms\nfail MSENSOR_IOCTL_READ_SENSORDATA 3\nrun 100 ms\n"
    "fail ECOMPASS_IOC_GET_DELAY always\nrun 50ms\nsucceed ECOMPASS_IOC_GET_DELAY\n"
    "fail MSENSOR_IOCTL_SET_POSTURE\nfail GSENSOR_IOCTL_READ_SENSORDATA\nrun 40ms\n"
    "open 0\nrun 30ms\nopen 1\ndelay 0\nrun 5ms\ndelay -5\nrun 1ms\ndelay 250\nrun 600ms\n").encode())
write("fuzz_sim_script", "start_failures", bytes([1]) + b"nodevice msensor\nrun 10ms\n")
write("fuzz_sim_script", "layout_failure", bytes([2]) + b"fail MSENSOR_LAYOUT_QUERY\nrun 10ms\n")
write("fuzz_sim_script", "chip_failure", bytes([3]) + b"fail MSENSOR_IOCTL_READ_CHIPINFO\nfail MSENSOR_REGISTER_READ always\nrun 200ms\n")
write("fuzz_sim_script", "clock_wrap", bytes([40]) + b"clock 4294967000\nrun 20ms\nclock 4294967295999000\nrun 5ms\n")
write("fuzz_sim_script", "bad_line", bytes([0]) + b"layout 1\nrun 10 parsecs\n")


# ---- fuzz_capture_replay -------------------------------------------------------------------
# The real daemon's capture (tests/tools/sim/data), its first cycles, and the same cut and damaged.
with open(os.path.join(HERE, "..", "..", "tests", "tools", "sim", "data", "daemon.capture")) as f:
    daemon_lines = f.read().split("\n")
head = "\n".join(daemon_lines[:160]) + "\n"
write("fuzz_capture_replay", "daemon_head", head)
write("fuzz_capture_replay", "daemon_head_ended", head + "end limit 4096\n")
write("fuzz_capture_replay", "cut_inside_a_line", head + daemon_lines[160][:5])
write("fuzz_capture_replay", "every_answer",
      "compassd-capture 1\n# comment\nstart 4294967000\ncalibration 1000 0 0 0 1000 0 0 0 1000 15 -25 100 3090\n"
      "opened gsensor\nopened msensor\nlayout 9\nchipinfo \\x20ZX9\\x09rev\\xff\nclock 4294967000\n"
      "open 1\ndelay 0\nmag ffffff38 c8\nfail MSENSOR_REGISTER_READ\nacc ff9c 64 3e8\nposture\n"
      "clock 4294967100\nopen 1\nfail ECOMPASS_IOC_GET_DELAY\nmag 1 2 3\nregister 0 96\n"
      "register 60 159\nregister 61 128\nregister 62 127\nfail GSENSOR_IOCTL_READ_SENSORDATA\n"
      "clock 4294967296\nopen 0\nclock 5000000000\nfail ECOMPASS_IOC_GET_OPEN_STATUS\n"
      "clock 5000010000\nopen 1\ndelay -5\nfail MSENSOR_IOCTL_READ_SENSORDATA\nend\n")
write("fuzz_capture_replay", "start_failure",
      "compassd-capture 1\nstart 1\ncalibration none\nopened gsensor\nnodevice msensor\nend\n")
# A checksum-valid calibration line outside the loader's bounds: the daemon never writes one.
write("fuzz_capture_replay", "calibration_out_of_bounds",
      "compassd-capture 1\nstart 1\ncalibration 0999 0 1 0 1000 0 0 0 1000 0 0 0 3000\n"
      "opened gsensor\nopened msensor\nlayout 6\nchipinfo X\nend\n")
write("fuzz_capture_replay", "damaged", "compassd-capture 1\nstart 1\ncalibration none\nopened gsensor\nopened msensor\nfail MSENSOR_LAYOUT_QUERY\nclock 5\n")
