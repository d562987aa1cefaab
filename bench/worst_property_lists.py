#!/usr/bin/env python3
# Writes preferences files that cost the property-list reader and writer the most within their
# bounds (16 MiB a file, 500,000 values, 24 MiB of text, keys and data, 128 levels), each a
# dictionary at the top, into the folder named on the command line:
#   large.plist             a flat binary dictionary of 88,000 texts of 160 bytes, just below 16 MiB
#   worst.plist             2.1 MB of shared binary objects expanding to 497,012 values and 24.6 MB
#   references.xml.plist    16 MiB of "&#x1F600;" in texts, 1.9 M character references
#   unended-references.xml.plist  a text of 8 M "&#" without ";" (refused: malformed XML)
#   colliding-integers.{bin,xml}.plist  497,000 (binary) or 400,000 (XML) multiples of
#                           351,061 x 712,697, which an unkeyed integer hash puts in one bucket
#   colliding-texts.bin.plist, colliding-keys.bin.plist  32,768 texts (keys) of 240 bytes of one
#                           standard-library hash, seed or no seed (ASCII bytes, binary form)
#   deepest.{bin,xml}.plist 128 nested dictionaries of 3,880 entries each (496,769 values)
#   widest.{bin,xml}.plist  one dictionary of 497,000 keys
#   too-many-values.xml.plist  one dictionary of 510,000 keys (refused when the 500,000th value is
#                           met, after the whole file was parsed as XML)
#   many-switches.xml.plist nearly 16 MiB of "<true/>" in one array, 2.4 M values (refused: the
#                           costliest tree a file within the read limit makes of values it knows)
#   unknown-elements.xml.plist  nearly 16 MiB of "<a/>" in one array, 4.2 M elements (refused: the
#                           most elements a file within the read limit holds)
# Each leaves room for the settings a run adds. Also used as fuzzing seeds (docs/TESTING.md).
import os
import random
import struct
import sys

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
VALUES = 497_000


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def width(n):
    return 1 if n < 1 << 8 else 2 if n < 1 << 16 else 4 if n < 1 << 32 else 8


def count(kind, n):
    """A binary marker of `kind` with its member count."""
    if n < 15:
        return bytes([kind << 4 | n])
    w = width(n)
    return bytes([kind << 4 | 0xF, 0x10 | {1: 0, 2: 1, 4: 2, 8: 3}[w]]) + n.to_bytes(w, "big")


def binary(objects, ref_width):
    out = bytearray(b"bplist00")
    offsets = []
    for o in objects:
        offsets.append(len(out))
        out += o
    table = len(out)
    for off in offsets:
        out += struct.pack(">I", off)
    out += b"\0" * 6 + bytes([4, ref_width]) + struct.pack(">QQQ", len(objects), 0, table)
    return bytes(out)


def text(t):
    return count(0x5, len(t)) + t


def integer(v):
    return b"\x13" + struct.pack(">q", v)


def refs(indices, w):
    return b"".join(i.to_bytes(w, "big") for i in indices)


def dictionary(keys, values, w):
    return count(0xD, len(keys)) + refs(keys, w) + refs(values, w)


def array(members, w):
    return count(0xA, len(members)) + refs(members, w)


def xml(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n' + body +
            "</dict>\n</plist>\n").encode()


# large: a dictionary of `n` keys "key000000" ... each with a text of 160 bytes.
n, length = 88000, 160
objects = [dictionary(range(1, 1 + n), range(1 + n, 1 + 2 * n), 4)]
objects += [text(b"key%06d" % i) for i in range(n)]
objects += [text((b"value %06d " % i).ljust(length, b"x")) for i in range(n)]
save("large.plist", binary(objects, 4))

# worst: "text", an array referring 8 times to one UTF-16 text of 1,025,000 units of U+4E00 (3.1 MB
# as UTF-8, so 24.6 MB expanded), and "many", an array referring 35,500 times to one dictionary of
# 13 one-letter keys, each `true`: 497,012 values and 25,061,517 bytes of text and keys.
units, dicts, letters = 1025000, 35500, b"abcdefghijklm"
objects = [
    dictionary([1, 2, 3], [4, 5, 6], 1),          # 0: the top dictionary
    text(b"ShowTimer"), text(b"text"), text(b"many"), b"\x09",  # 1-3: its keys, 4: true
    array([7] * 8, 1),                             # 5: the text 8 times
    array([8] * dicts, 1),                         # 6: the dictionary many times
    count(0x6, units) + b"\x4E\x00" * units,       # 7: the text
    dictionary(range(9, 9 + len(letters)), [4] * len(letters), 1),
]
objects += [text(bytes([c])) for c in letters]   # 9-21: the letters
save("worst.plist", binary(objects, 1))

# references: texts of 1,000 references each, up to 16 MiB.
reference = "&#x1F600;" * 1000
strings = (16 * 1024 * 1024 - 200) // (len(reference) + 18)
save("references.xml.plist", xml("<key>list</key><array>\n" + ("<string>" + reference + "</string>\n") * strings +
                                 "</array>\n"))
save("unended-references.xml.plist", xml("<key>list</key><string>" + "&#" * (8 * 1024 * 1024 - 100) +
                                         "</string>\n"))

# Integers that are multiples of two bucket counts a growing unkeyed table passes through.
step = 351_061 * 712_697
ints = VALUES
objects = [dictionary([1], [2], 4), text(b"list"), array(range(3, 3 + ints), 4)]
objects += [integer(step * (i + 1)) for i in range(ints)]
save("colliding-integers.bin.plist", binary(objects, 4))
save("colliding-integers.xml.plist",
     xml("<key>list</key><array>\n" + "".join("<integer>%d</integer>\n" % (step * (i + 1)) for i in range(400_000)) +
         "</array>\n"))

# Texts of one hash under the standard library's 64-bit text hash (8-byte blocks, each multiplied,
# mixed and multiplied by one odd constant, then folded into the state): two blocks whose mixed
# words differ in their top bit only, one after the other, leave the state as it was whatever the
# seed. 15 positions of two such choices: 32,768 texts of 240 bytes.
MUL = (0xC6A4A793 << 32) + 0x5BD1E995
MASK = (1 << 64) - 1
INVERSE = MUL
for _ in range(6):
    INVERSE = INVERSE * (2 - MUL * INVERSE) & MASK


def mix(k):
    k = k * MUL & MASK
    return (k ^ k >> 47) * MUL & MASK


def unmix(m):
    m = m * INVERSE & MASK
    return (m ^ m >> 47) * INVERSE & MASK


rng = random.Random(79)
pairs = []
while len(pairs) < 2:  # ASCII without NUL: what a text the binary form marks ASCII may hold
    a = bytes(rng.randrange(1, 0x80) for _ in range(8))
    pair = (a, struct.pack("<Q", unmix(mix(struct.unpack("<Q", a)[0]) ^ 1 << 63)))
    if all(0 < byte < 0x80 for byte in pair[1]):
        pairs.append(pair)
positions = 15
colliding = [b"".join(pairs[0][c >> p & 1] + pairs[1][c >> p & 1] for p in range(positions))
             for c in range(1 << positions)]
n = len(colliding)
objects = [dictionary([1], [2], 4), text(b"list"), array(range(3, 3 + n), 4)] + [text(t) for t in colliding]
save("colliding-texts.bin.plist", binary(objects, 4))
objects = [dictionary(range(2, 2 + n), [1] * n, 4), b"\x09"] + [text(t) for t in colliding]
save("colliding-keys.bin.plist", binary(objects, 4))

# deepest: the top dictionary and 127 below it, each holding "next" (the one below) and 3,880
# entries "k0000" ... each `true`; the innermost entries are at depth 128.
levels, entries = 128, 3880
keys = ["k%04d" % i for i in range(entries)]
body = ""
for level in range(levels):
    body += "".join("<key>%s</key><true/>" % k for k in keys) + "\n"
    if level < levels - 1:
        body += "<key>next</key><dict>\n"
body += "</dict>\n" * (levels - 1)
save("deepest.xml.plist", xml(body))
# Objects: 0-127 the dictionaries, 128 true, 129 "next", 130... the keys.
objects = []
for level in range(levels):
    ks = list(range(130, 130 + entries)) + ([129] if level < levels - 1 else [])
    vs = [128] * entries + ([level + 1] if level < levels - 1 else [])
    objects.append(dictionary(ks, vs, 2))
objects += [b"\x09", text(b"next")] + [text(k.encode()) for k in keys]
save("deepest.bin.plist", binary(objects, 2))

# widest: one dictionary of 497,000 keys, each `true`.
n = VALUES
save("widest.xml.plist", xml("".join("<key>k%06d</key><true/>\n" % i for i in range(n))))
objects = [dictionary(range(2, 2 + n), [1] * n, 4), b"\x09"] + [text(b"k%06d" % i) for i in range(n)]
save("widest.bin.plist", binary(objects, 4))
save("too-many-values.xml.plist", xml("".join("<key>k%06d</key><true/>\n" % i for i in range(510_000))))
switches = (16 * 1024 * 1024 - 200) // len("<true/>")
save("many-switches.xml.plist", xml("<key>list</key><array>" + "<true/>" * switches + "</array>\n"))
elements = (16 * 1024 * 1024 - 200) // len("<a/>")
save("unknown-elements.xml.plist", xml("<key>list</key><array>" + "<a/>" * elements + "</array>\n"))
