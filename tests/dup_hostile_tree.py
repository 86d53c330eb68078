#!/usr/bin/env python3
"""File areas made to cost a content if a duplicate plan trusts what it did not
read, and every content in an area counted by SHA-256: each file, and each
member as zip and arj archives give it (a damaged one too).

  dup_hostile_tree.py make AREA          the area, as the report finds it
  dup_hostile_tree.py swap AREA OUTSIDE  after the report: a new upload in the
                                         place of COVER.ZIP and of H.DAT (the
                                         kept copy of HOLD.ZIP's member),
                                         LINKED/ moved to OUTSIDE and a link
                                         left in its place, SYMA.DAT made a
                                         link to its copy SYMB.DAT
  dup_hostile_tree.py contents DIR...    one SHA-256 a line, sorted, unique: of
                                         each file, an archive's of its members
  dup_hostile_tree.py json FILE          every line parsed; the host paths
                                         given as bytes, in hex
"""
import base64
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def forged(target, prefix):
    """prefix and four bytes whose CRC-32 is target's."""
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = c >> 1 ^ (0xEDB88320 if c & 1 else 0)
        table.append(c)
    top = {c >> 24: i for i, c in enumerate(table)}
    r = zlib.crc32(target) ^ 0xFFFFFFFF
    need = []
    for _ in range(4):
        i = top[r >> 24]
        need.insert(0, i)
        r = (r ^ table[i]) << 8 & 0xFFFFFFFF
    c = zlib.crc32(prefix) ^ 0xFFFFFFFF
    tail = b''
    for i in need:
        x = (c ^ i) & 0xFF
        tail += bytes([x])
        c = c >> 8 ^ table[i]
    assert zlib.crc32(prefix + tail) == zlib.crc32(target)
    return prefix + tail


def zip_of(path, members, stored=True):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)


def flip(path, data):
    """One byte of data flipped where the archive stores it."""
    with open(path, 'rb') as f:
        raw = bytearray(f.read())
    at = raw.index(data) + len(data) // 2
    raw[at] ^= 0x01
    write(path, bytes(raw))


def make(area):
    game, tool = b'g' * 3000 + b'GAME', b't' * 2000 + b'TOOL'
    # Damaged copies met first, their headers carrying the good CRC.
    write(f'{area}/GAME.EXE', game)
    write(f'{area}/TOOL.EXE', tool)
    zip_of(f'{area}/0OLD.ZIP', [('GAME.EXE', game)])
    flip(f'{area}/0OLD.ZIP', game)
    with tempfile.TemporaryDirectory() as work:
        write(f'{work}/TOOL.EXE', tool)
        subprocess.run(['arj', 'a', '-m0', '-y', 'OLD.ARJ', 'TOOL.EXE'], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.copy(f'{work}/OLD.ARJ', f'{area}/0OLD.ARJ')
    flip(f'{area}/0OLD.ARJ', tool)
    # Forged CRC-32 collisions: members met before the genuine file, one
    # forgery twice.
    genuine = b'a' * 100
    one, two = forged(genuine, b'b' * 96), forged(genuine, b'c' * 96)
    zip_of(f'{area}/0F1.ZIP', [('A.DAT', one)])
    zip_of(f'{area}/0F2.ZIP', [('A.DAT', two)])
    zip_of(f'{area}/0F3.ZIP', [('A.DAT', one)])
    write(f'{area}/A.DAT', genuine)
    # An upload's description found nowhere else.
    zip_of(f'{area}/DIZ.ZIP', [('B.DAT', b'b-content\n' * 20), ('FILE_ID.DIZ', b'Only here\n')])
    write(f'{area}/B.DAT', b'b-content\n' * 20)
    # A covered archive (replaced by swap), and a copy in a folder (swapped for a link).
    zip_of(f'{area}/COVER.ZIP', [('C.DAT', b'c-content\n' * 30)])
    write(f'{area}/C.DAT', b'c-content\n' * 30)
    write(f'{area}/D.DAT', b'd-content\n' * 40)
    write(f'{area}/LINKED/D2.DAT', b'd-content\n' * 40)
    write(f'{area}/NEW\nLINE.DAT', b'd-content\n' * 40)  # a line break in its name
    # A ZIP without its central directory.
    zip_of(f'{area}/NOCD.ZIP', [('E.DAT', b'e-content\n' * 50)])
    with open(f'{area}/NOCD.ZIP', 'rb') as f:
        raw = f.read()
    write(f'{area}/NOCD.ZIP', raw[:raw.index(b'PK\x01\x02')])
    write(f'{area}/E.DAT', b'e-content\n' * 50)
    # Names one of which is no UTF-8, alike once read back as Latin-1.
    write(os.fsencode(area) + b'/caf\xe9.dat', b'latin-1 name\n')
    write(f'{area}/café.dat', b'latin-1 name\n')
    # A covered archive whose member's kept copy a new upload replaces, and
    # a kept file its copy's link replaces (swap).
    zip_of(f'{area}/HOLD.ZIP', [('H.DAT', b'h-content\n' * 60)])
    write(f'{area}/H.DAT', b'h-content\n' * 60)
    write(f'{area}/SYMA.DAT', b's-content\n' * 70)
    write(f'{area}/SYMB.DAT', b's-content\n' * 70)
    # A name of every byte a name can hold, a copy.
    every_byte = bytes(b for b in range(1, 256) if b != ord('/'))
    write(os.fsencode(area) + b'/ZBYTES/' + every_byte, b'b-content\n' * 20)
    # Hard links: one file, met under two names, and a copy of it.
    write(f'{area}/HARD1.DAT', b'l-content\n' * 80)
    os.link(f'{area}/HARD1.DAT', f'{area}/HARD2.DAT')
    write(f'{area}/HARD3.DAT', b'l-content\n' * 80)
    # A member alike its own archive's description, found nowhere else.
    zip_of(f'{area}/SELF.ZIP', [('FILE_ID.DIZ', b'self\n' * 9), ('README.TXT', b'self\n' * 9)])
    # A kept archive, whose members lie on disk too, and its copy.
    zip_of(f'{area}/ONE.ZIP', [('X.DAT', b'x-content\n' * 90)])
    shutil.copy(f'{area}/ONE.ZIP', f'{area}/ONE2.ZIP')
    write(f'{area}/X.DAT', b'x-content\n' * 90)


def swap(area, outside):
    with tempfile.TemporaryDirectory(dir=area) as work:
        zip_of(f'{work}/COVER.ZIP', [('NEW.DAT', b'a new upload, its only copy\n')])
        os.rename(f'{work}/COVER.ZIP', f'{area}/COVER.ZIP')
    with tempfile.TemporaryDirectory(dir=area) as work:
        write(f'{work}/H.DAT', b'a new H.DAT, its only copy\n')
        os.rename(f'{work}/H.DAT', f'{area}/H.DAT')
    os.makedirs(outside, exist_ok=True)
    os.rename(f'{area}/LINKED', f'{outside}/LINKED')
    os.symlink(f'{outside}/LINKED', f'{area}/LINKED')
    os.remove(f'{area}/SYMA.DAT')
    os.symlink('SYMB.DAT', f'{area}/SYMA.DAT')


def member_contents(path):
    """Each member's bytes as the archive gives them, damaged ones too."""
    path = os.fsdecode(path)
    if zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                with z.open(info) as member:
                    member._expected_crc = None  # a damaged member counts as it is
                    yield member.read()
        return
    with open(path, 'rb') as f:
        head = f.read(2)
    if head == b'\x60\xea':
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(['arj', 'e', '-y', os.path.abspath(path), work + '/'],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for name in os.listdir(work):
                with open(os.path.join(work, name), 'rb') as f:
                    yield f.read()


def contents(dirs):
    prints = set()
    for top_dir in dirs:
        for top, _, names in os.walk(os.fsencode(top_dir)):
            for name in names:
                path = os.path.join(top, name)
                if os.path.islink(path):
                    continue
                members = list(member_contents(path))
                if not members:  # an archive is its members; any other file its bytes
                    with open(path, 'rb') as f:
                        members = [f.read()]
                for data in members:
                    prints.add(hashlib.sha256(data).hexdigest())
    for sha in sorted(prints):
        print(sha)


def check_json(path):
    with open(path, 'rb') as f:
        for line in f:
            record = json.loads(line)  # raises on any line that does not parse
            places = {'group': lambda: record['places'],
                      'pair': lambda: [record['first'], record['second']]}.get(
                          record['type'], lambda: [record])()
            for place in places:
                if 'host_bytes' in place:
                    print(base64.b64decode(place['host_bytes']).hex())


if __name__ == '__main__':
    command, args = sys.argv[1], sys.argv[2:]
    {'make': lambda: make(*args), 'swap': lambda: swap(*args),
     'contents': lambda: contents(args), 'json': lambda: check_json(*args)}[command]()
