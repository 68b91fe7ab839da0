#!/usr/bin/env python3
"""Generates types/pinyin_tab.cpp, the readings of PINYIN and PINYIN1.

Run once by hand from the repository root:  python3 types/gen/gen_pinyin.py
The generated file is committed; the build never runs this script.

Sources:
  - the Unihan database's kMandarin readings (Unihan_Readings.txt from the
    Debian package `unicode-data`, /usr/share/unicode, plain, .bz2 or inside
    Unihan.zip);
  - the system's iconv (glibc GBK and BIG5) for the code points of the
    two-byte characters.

A reading is lower-case ASCII: tone marks are dropped and u with diaeresis
is written v (lv, nv); a character with several readings lists the
distinct ones, separated by single spaces, at most 16 bytes. A few rows
the server has always answered differently from the dictionary are fixed
below (FIXED) and every telling row is checked before the file is written.
"""
import bz2
import ctypes
import ctypes.util
import io
import os
import sys
import unicodedata
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, 'types', 'pinyin_tab.cpp')
UNIHAN_DIR = '/usr/share/unicode'

# (set, two bytes) -> reading, over the dictionary.
FIXED = {('gbk', b'\x81\x40'): 'kao yu'}
TELLING = [('gbk', b'\xd6\xd0', 'zhong'), ('gbk', b'\xb9\xfa', 'guo'),
           ('gbk', b'\xb0\xa1', 'a'), ('gbk', b'\xc4\xe3', 'ni'),
           ('gbk', b'\x81\x40', 'kao yu'), ('big5', b'\xa4\xa4', 'zhong'),
           ('big5', b'\xb0\xea', 'guo'), ('big5', b'\xa4\x40', 'yi')]

libc = ctypes.CDLL(ctypes.util.find_library('c'), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t)]
_cds = {}


def code_point(charset, data):
    """The one code point iconv gives for a two-byte character, or None."""
    if charset not in _cds:
        cd = libc.iconv_open(b'UTF-32LE', charset.encode())
        if cd in (None, ctypes.c_void_p(-1).value):
            sys.exit('iconv has no %s' % charset)
        _cds[charset] = cd
    cd = _cds[charset]
    libc.iconv(cd, None, None, None, None)
    inb = ctypes.c_char_p(data)
    inl = ctypes.c_size_t(len(data))
    out = ctypes.create_string_buffer(16)
    outp = ctypes.c_char_p(ctypes.addressof(out))
    outl = ctypes.c_size_t(16)
    r = libc.iconv(cd, ctypes.byref(inb), ctypes.byref(inl),
                   ctypes.byref(outp), ctypes.byref(outl))
    if r == ctypes.c_size_t(-1).value or inl.value or 16 - outl.value != 4:
        return None
    return int.from_bytes(out.raw[:4], 'little')


def unihan_readings():
    for name in ('Unihan_Readings.txt', 'Unihan_Readings.txt.bz2'):
        path = os.path.join(UNIHAN_DIR, name)
        if os.path.exists(path):
            opener = bz2.open if name.endswith('.bz2') else open
            with opener(path, 'rt', encoding='utf-8') as f:
                return f.read()
    path = os.path.join(UNIHAN_DIR, 'Unihan.zip')
    if os.path.exists(path):
        with zipfile.ZipFile(path) as z:
            return z.read('Unihan_Readings.txt').decode('utf-8')
    sys.exit('no Unihan_Readings.txt in %s (install unicode-data)' % UNIHAN_DIR)


def plain(reading):
    """A toneless lower-case ASCII reading."""
    r = unicodedata.normalize('NFD', reading.lower()).replace('u\u0308', 'v')
    r = ''.join(c for c in r if not unicodedata.combining(c))
    if not r.isascii() or not r.isalpha():
        sys.exit('unexpected reading %r' % reading)
    return r


def mandarin():
    table = {}
    for line in io.StringIO(unihan_readings()):
        f = line.rstrip('\n').split('\t')
        if len(f) == 3 and f[1] == 'kMandarin':
            out = []
            for r in f[2].split():
                p = plain(r)
                if p not in out and len(' '.join(out + [p])) <= 16:
                    out.append(p)
            table[int(f[0][2:], 16)] = ' '.join(out)
    return table


def build(charset, leads, trails, reading_of):
    rows = []
    for lead in leads:
        for trail in trails:
            ch = bytes([lead, trail])
            key = ('gbk' if charset == 'GBK' else 'big5', ch)
            if key in FIXED:
                rows.append(FIXED[key])
                continue
            cp = code_point(charset, ch)
            rows.append(reading_of.get(cp) if cp is not None else None)
    return rows


def emit(out, name, rows):
    out.write('const char *const %s[%d] = {\n' % (name, len(rows)))
    line = ''
    for r in rows:
        item = 'nullptr,' if r is None else '"%s",' % r
        if len(line) + len(item) > 99:
            out.write(line.rstrip() + '\n')
            line = ''
        line += item
    out.write(line.rstrip() + '\n};\n')


def main():
    reading_of = mandarin()
    gbk_trails = list(range(0x40, 0x7f)) + list(range(0x80, 0xff))
    big5_trails = list(range(0x40, 0x7f)) + list(range(0xa1, 0xff))
    gb = build('GBK', range(0x81, 0xff), gbk_trails, reading_of)
    big = build('BIG5', range(0xa1, 0xff), big5_trails, reading_of)
    assert len(gb) == 23940 and len(big) == 14758
    for charset, ch, want in TELLING:
        rows, lead0, trails = (gb, 0x81, gbk_trails) if charset == 'gbk' else (big, 0xa1, big5_trails)
        got = rows[(ch[0] - lead0) * len(trails) + trails.index(ch[1])]
        if got != want:
            sys.exit('telling row %s %s: %r, not %r' % (charset, ch.hex(), got, want))
    with open(OUT, 'w', encoding='ascii') as out:
        out.write('// Generated by types/gen/gen_pinyin.py from Unihan kMandarin and iconv GBK\n'
                  '// and BIG5; do not edit. %d GBK and %d Big5 characters have a reading.\n'
                  % (sum(r is not None for r in gb), sum(r is not None for r in big)))
        out.write('#include "types/pinyin_int.h"\n\n')
        emit(out, 'gb_py', gb)
        out.write('\n')
        emit(out, 'big_py', big)


main()
