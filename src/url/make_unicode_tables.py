#!/usr/bin/env python3
"""Writes the code point tables of the URL module's domain-to-ASCII as a C++ header.

Normalisation, Bidi and joining data come from the Unicode Character Database files.
Debian ships no IdnaMappingTable.txt, so the UTS #46 status and mapping of each code point
is read from the host's ICU instead, one probe per assigned code point; the two sources
must be of the same Unicode version, which is checked. The layout written here is the one
src/url/unicode_props.h reads: keep the two in step.
"""

import argparse
import ctypes
import ctypes.util
import os
import re
import sys

MAX_CP = 0x10FFFF

# Orders shared with unicode_props.h.
STATUSES = ["valid", "mapped", "ignored", "disallowed"]
BIDI_CLASSES = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS",
                "ON", "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
JOINING_TYPES = ["U", "T", "L", "R", "D", "C"]
NFC_QC = ["Y", "M", "N"]

# Field positions in a record's low 32 bits; the pool references sit above them.
STATUS_SHIFT, CCC_SHIFT, BIDI_SHIFT, JOINING_SHIFT = 0, 2, 10, 15
MARK_SHIFT, QC_SHIFT, MAP_LEN_SHIFT, DECOMP_LEN_SHIFT, DELTA_SHIFT = 18, 19, 21, 26, 29
MAP_SHIFT, DECOMP_SHIFT = 32, 48


def data_lines(path):
    """Yields (first, last, fields) for each data line of a UCD file."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            first, _, last = fields[0].partition("..")
            yield int(first, 16), int(last or first, 16), fields[1:]


def file_version(path):
    with open(path, encoding="utf-8") as f:
        match = re.search(r"-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not match:
        sys.exit(f"{path}: no version in its first line")
    return match.group(1)


class Ucd:
    def __init__(self, folder):
        self.version = file_version(os.path.join(folder, "DerivedNormalizationProps.txt"))
        self.ccc = {}
        self.decomposition = {}
        with open(os.path.join(folder, "UnicodeData.txt"), encoding="utf-8") as f:
            for line in f:
                fields = line.split(";")
                cp = int(fields[0], 16)
                if int(fields[3]):
                    self.ccc[cp] = int(fields[3])
                if fields[5] and not fields[5].startswith("<"):
                    self.decomposition[cp] = [int(x, 16) for x in fields[5].split()]
        self.general = {}
        for first, last, (value,) in data_lines(
                os.path.join(folder, "extracted", "DerivedGeneralCategory.txt")):
            for cp in range(first, last + 1):
                self.general[cp] = value
        self.bidi = self.property(os.path.join(folder, "extracted", "DerivedBidiClass.txt"))
        self.joining = self.property(os.path.join(folder, "extracted", "DerivedJoiningType.txt"))
        self.exclusions = set()
        self.nfc_qc = {}
        for first, last, fields in data_lines(os.path.join(folder, "DerivedNormalizationProps.txt")):
            for cp in range(first, last + 1):
                if fields[0] == "Full_Composition_Exclusion":
                    self.exclusions.add(cp)
                elif fields[0] == "NFC_QC":
                    self.nfc_qc[cp] = fields[1]

    @staticmethod
    def property(path):
        values = {}
        for first, last, (value,) in data_lines(path):
            for cp in range(first, last + 1):
                values[cp] = value
        return values

    def full_decomposition(self, cp):
        parts = self.decomposition.get(cp)
        if parts is None:
            return [cp]
        return [d for part in parts for d in self.full_decomposition(part)]

    def compositions(self):
        """(first, second, composite) for every primary composite but Hangul syllables."""
        pairs = []
        for cp, parts in self.decomposition.items():
            if len(parts) == 2 and cp not in self.exclusions:
                pairs.append((parts[0], parts[1], cp))
        return sorted(pairs)


class IcuIdna:
    """UTS #46 processing of single code points by the host's ICU."""

    DISALLOWED, LABEL_HAS_DOT = 0x80, 0x200
    # The probe's leading digit beside a hyphen trips these checks, which say nothing of
    # the code point probed.
    HYPHEN_ERRORS = 0x08 | 0x10 | 0x20

    class Info(ctypes.Structure):
        _fields_ = [("size", ctypes.c_int16), ("is_transitional_different", ctypes.c_int8),
                    ("reserved_b3", ctypes.c_int8), ("errors", ctypes.c_uint32),
                    ("reserved_i2", ctypes.c_int32), ("reserved_i3", ctypes.c_int32)]

    def __init__(self):
        name = ctypes.util.find_library("icuuc")
        match = re.search(r"\.so\.(\d+)", name or "")
        if not match:
            sys.exit("ICU's common library (libicuuc) was not found")
        lib = ctypes.CDLL(name)
        suffix = "_" + match.group(1)

        def function(symbol, restype, *argtypes):
            fn = getattr(lib, symbol + suffix)
            fn.restype, fn.argtypes = restype, list(argtypes)
            return fn

        version = (ctypes.c_uint8 * 4)()
        function("u_getUnicodeVersion", None, ctypes.c_void_p)(version)
        self.unicode_version = "%d.%d.%d" % tuple(version[:3])
        open_uts46 = function("uidna_openUTS46", ctypes.c_void_p, ctypes.c_uint32,
                              ctypes.POINTER(ctypes.c_int))
        self.label_to_unicode = function(
            "uidna_labelToUnicodeUTF8", ctypes.c_int32, ctypes.c_void_p, ctypes.c_char_p,
            ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(self.Info),
            ctypes.POINTER(ctypes.c_int))
        status = ctypes.c_int(0)
        nontransitional = 0x10 | 0x20
        self.idna = open_uts46(nontransitional, ctypes.byref(status))
        if status.value > 0:
            sys.exit(f"uidna_openUTS46 failed: {status.value}")
        self.buffer = ctypes.create_string_buffer(256)

    def probe(self, cp):
        """(status, mapping) of cp under nontransitional processing without STD3 rules."""
        # A leading digit keeps a combining mark from being refused for its place alone;
        # no character composes with a digit.
        text = ("0" + chr(cp)).encode("utf-8", "surrogatepass")
        info = self.Info(size=ctypes.sizeof(self.Info))
        status = ctypes.c_int(0)
        length = self.label_to_unicode(self.idna, text, len(text), self.buffer,
                                       len(self.buffer), ctypes.byref(info), ctypes.byref(status))
        if status.value > 0:
            sys.exit(f"uidna_labelToUnicodeUTF8 failed for U+{cp:04X}: {status.value}")
        errors = info.errors & ~self.HYPHEN_ERRORS
        result = self.buffer.raw[:length].decode("utf-8")[1:]
        if errors & self.DISALLOWED:
            return "disallowed", None
        if errors == self.LABEL_HAS_DOT:
            # A single label cannot hold a dot, so ICU hides it; only dots map to one.
            return ("valid", None) if cp == 0x2E else ("mapped", [0x2E])
        if errors:
            sys.exit(f"unexpected UTS #46 errors {errors:#x} for U+{cp:04X}")
        if result == chr(cp):
            return "valid", None
        if not result:
            return "ignored", None
        return "mapped", [ord(c) for c in result]


class Pool:
    """Code point sequences stored once each."""

    def __init__(self):
        self.items = []
        self.offsets = {}

    def add(self, seq):
        key = tuple(seq)
        if key not in self.offsets:
            self.offsets[key] = len(self.items)
            self.items.extend(seq)
        if self.offsets[key] > 0xFFFF:
            sys.exit("the sequence pool outgrew 16-bit offsets")
        return self.offsets[key]


def build_records(ucd, icu):
    pool = Pool()
    record_ids = {}
    records = []
    values = [0] * (MAX_CP + 1)
    for cp in range(MAX_CP + 1):
        general = ucd.general.get(cp, "Cn")
        if general in ("Cn", "Co", "Cs"):
            status, mapping = "disallowed", None  # never valid in any label
        else:
            status, mapping = icu.probe(cp)
        record = (STATUSES.index(status) << STATUS_SHIFT
                  | ucd.ccc.get(cp, 0) << CCC_SHIFT
                  | BIDI_CLASSES.index(ucd.bidi.get(cp, "L")) << BIDI_SHIFT
                  | JOINING_TYPES.index(ucd.joining.get(cp, "U")) << JOINING_SHIFT
                  | (general in ("Mn", "Mc", "Me")) << MARK_SHIFT
                  | NFC_QC.index(ucd.nfc_qc.get(cp, "Y")) << QC_SHIFT)
        if mapping is not None:
            delta = mapping[0] - cp
            if len(mapping) == 1 and -0x8000 <= delta < 0x8000:
                record |= 1 << DELTA_SHIFT | (delta & 0xFFFF) << MAP_SHIFT
            else:
                if len(mapping) >= 32:
                    sys.exit(f"mapping of U+{cp:04X} too long")
                record |= len(mapping) << MAP_LEN_SHIFT | pool.add(mapping) << MAP_SHIFT
        if cp in ucd.decomposition:
            parts = ucd.full_decomposition(cp)
            if len(parts) >= 8:
                sys.exit(f"decomposition of U+{cp:04X} too long")
            record |= len(parts) << DECOMP_LEN_SHIFT | pool.add(parts) << DECOMP_SHIFT
        if record not in record_ids:
            record_ids[record] = len(records)
            records.append(record)
        values[cp] = record_ids[record]
    if len(records) > 0x10000:
        sys.exit("more records than 16-bit indexes reach")
    return values, records, pool.items


def build_trie(values, shift1, shift2):
    """Three stages: cp >> shift1 picks a block of the middle stage, whose entry for
    (cp >> shift2) picks a block of the last stage, whose entry for the low bits is the
    value. Equal blocks are stored once."""
    size3 = 1 << shift2
    last, last_ids = [], {}
    middle, middle_ids = [], {}
    first = []
    for top in range(0, MAX_CP + 1, 1 << shift1):
        block2 = []
        for start in range(top, top + (1 << shift1), size3):
            block3 = tuple(values[start:start + size3])
            if block3 not in last_ids:
                last_ids[block3] = len(last)
                last.extend(block3)
            block2.append(last_ids[block3])
        block2 = tuple(block2)
        if block2 not in middle_ids:
            middle_ids[block2] = len(middle)
            middle.extend(block2)
        first.append(middle_ids[block2])
    assert max(middle) <= 0xFFFF and max(first) <= 0xFFFF
    return first, middle, last


def c_array(ctype, name, items, per_line=12, fmt="{}"):
    lines = [f"inline constexpr {ctype} {name}[] = {{"]
    for i in range(0, len(items), per_line):
        lines.append("    " + ", ".join(fmt.format(x) for x in items[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--unicode-dir", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    ucd = Ucd(args.unicode_dir)
    icu = IcuIdna()
    if icu.unicode_version != ucd.version:
        sys.exit(f"ICU implements Unicode {icu.unicode_version} but {args.unicode_dir} holds "
                 f"Unicode {ucd.version}; both must be of one version")
    values, records, pool = build_records(ucd, icu)
    best = None
    for shift1 in range(8, 13):
        for shift2 in range(3, 8):
            trie = build_trie(values, shift1, shift2)
            size = 2 * sum(len(stage) for stage in trie)
            if best is None or size < best[0]:
                best = (size, shift1, shift2, trie)
    _, shift1, shift2, (first, middle, last) = best
    compositions = [a << 42 | b << 21 | c for a, b, c in ucd.compositions()]

    text = [
        f"// Generated by make_unicode_tables.py from Unicode {ucd.version} data; do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace lw::unicode_tables {",
        "",
        f'inline constexpr char kUnicodeVersion[] = "{ucd.version}";',
        f"inline constexpr int kShift1 = {shift1};",
        f"inline constexpr int kShift2 = {shift2};",
        c_array("std::uint16_t", "kStage1", first),
        c_array("std::uint16_t", "kStage2", middle),
        c_array("std::uint16_t", "kStage3", last),
        c_array("std::uint64_t", "kRecords", records, 4, "0x{:016x}"),
        c_array("char32_t", "kPool", pool, 10, "0x{:x}"),
        c_array("std::uint64_t", "kCompositions", compositions, 4, "0x{:016x}"),
        "",
        "}  // namespace lw::unicode_tables",
        "",
    ]
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write("\n".join(text))
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
