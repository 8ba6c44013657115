#!/usr/bin/env python3
"""Makes the benchmark's file trees and plain-text detection databases.

  gen.py hash --root TREE --out DIR [--files N] [--mib M] [--rules R] [--planted P] [--seed S]
      About M MiB of random data in N files, and in DIR:
        db-md5-many.txt  R md5-only rules: random digests plus P that match files of TREE
        db-md5-one.txt   one md5 rule that matches one file of TREE
        sigs.hdb         the same R digests as "md5:size:name" lines
        expected.json    files, bytes, threats of each database
  gen.py walk --root TREE --out DIR [--files N] [--rules R] [--more-rules M] [--seed S]
      N small files in a folder hierarchy of a few dozen to a few hundred files
      per folder, and in DIR:
        db-names.txt     R filename / filepath / filesize rules of every mask shape
        db-names-more.txt  with M: those R rules and more of the same mix, M in all
        expected.json    files, bytes and the threats an independent evaluation
                         of the rules over the tree finds

Every tree is made from a seeded generator, so a seed gives the same tree.
"""

import argparse
import hashlib
import json
import os
import random
import re
import string

# --- device paths and masks --------------------------------------------------------------


def device_folder(host_folder):
    """The folder as the scanner sees it: the host's "/" is the device root, "\\" separates."""
    return os.path.abspath(host_folder).replace("/", "\\").rstrip("\\") + "\\"


def mask_regex(mask):
    """A wildcard mask ("*" any run, "?" one character), case-insensitive, as a regex."""
    out = []
    for c in mask:
        if c == "*":
            out.append(".*")
        elif c == "?":
            out.append(".")
        else:
            out.append(re.escape(c))
    return "".join(out)


def compile_mask(mask):
    return re.compile(mask_regex(mask), re.IGNORECASE | re.DOTALL)


# --- names -------------------------------------------------------------------------------

COMMON_WORDS = (
    "report invoice photo image img dsc scan letter notes memo budget contacts backup data "
    "config settings readme license changelog index page style script module plugin skin theme "
    "track song music video clip movie map route cache temp log error trace dump session profile "
    "user account mail message inbox outbox draft calendar task note list sheet table chart form "
    "template sample demo test main core util helper resource string font icon cursor sound"
).split()
COMMON_EXTS = (
    "txt jpg jpeg png gif bmp doc xls pdf htm html xml ini cfg log dat db mp3 wav wma wmv mp4 "
    "avi zip cab dll exe lnk tmp bak css js"
).split()
COMMON_FIXED = ("readme.txt", "setup.exe", "config.ini", "desktop.ini", "thumbs.db", "index.html",
                "install.log", "uninstall.exe", "license.txt", "update.exe")
FOLDER_WORDS = (
    "Windows|System|Program Files|Storage Card|My Documents|My Pictures|My Music|Photos|Music|Temp|"
    "Cache|Application Data|Fonts|Help|Startup|Start Menu|Programs|Favorites|Games|Mail|Backup|Logs|"
    "Config|Downloads|Skins|Plugins|Data|Profiles|Media|Ringtones|Maps|Drivers|Autorun|Inbox|Sent|"
    "Templates|Resources|Updates|Themes|Documents|Camera|Videos|Notes|Cookies|History|Icons"
).split("|")
CONSONANTS = "bcdfghjklmnprstvwxz"
VOWELS = "aeiou"


def syllable_word(rng, syllables):
    return "".join(rng.choice(CONSONANTS) + rng.choice(VOWELS) for _ in range(syllables))


def common_name(rng):
    roll = rng.random()
    if roll < 0.08:
        return rng.choice(COMMON_FIXED)
    word = rng.choice(COMMON_WORDS)
    ext = rng.choice(COMMON_EXTS)
    if roll < 0.55:
        return f"{word}_{rng.randrange(10000):04d}.{ext}"
    if roll < 0.8:
        return f"{word}{rng.randrange(1000)}.{ext}"
    return f"{word}-{rng.choice(COMMON_WORDS)}.{ext}"


def write_file(path, rng, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            step = min(left, 1 << 20)
            f.write(rng.randbytes(step))
            left -= step


def make_folders(rng, root, wanted_files, per_folder, max_depth, fanout):
    """Folders breadth first under root, each with a file count in per_folder,
    until the counts reach wanted_files. Returns [(host folder, count)]."""
    queue = [(root, 0)]
    result = []
    total = 0
    while total < wanted_files:
        if not queue:
            raise SystemExit("gen.py: the folder plan ran out of folders")
        folder, depth = queue.pop(0)
        count = min(rng.randint(*per_folder), wanted_files - total)
        result.append((folder, count))
        total += count
        if depth < max_depth:
            used = set()
            for _ in range(rng.randint(*fanout)):
                name = rng.choice(FOLDER_WORDS)
                while name in used:
                    name = f"{rng.choice(FOLDER_WORDS)} {rng.randrange(100)}"
                used.add(name)
                queue.append((os.path.join(folder, name), depth + 1))
    for folder, _ in result:
        os.makedirs(folder, exist_ok=True)
    return result


def unique_name(rng, used, make):
    while True:
        name = make()
        if name.lower() not in used:
            used.add(name.lower())
            return name


# --- the hash-bound tree --------------------------------------------------------------------


def cmd_hash(a):
    rng = random.Random(a.seed)
    os.makedirs(a.root, exist_ok=True)
    os.makedirs(a.out, exist_ok=True)
    folders = make_folders(rng, a.root, a.files, (30, 80), 3, (3, 5))
    # Sizes from 16 KiB to about 1 MiB scaled to the wanted total; rarely a
    # multiple of the block size, so short last blocks are read too.
    weights = [rng.uniform(0.02, 1.98) for _ in range(a.files)]
    scale = a.mib * (1 << 20) / sum(weights)
    sizes = [max(1, int(w * scale) + rng.randrange(-500, 500)) for w in weights]
    files = []
    used = set()
    i = 0
    for folder, count in folders:
        for _ in range(count):
            name = unique_name(rng, used, lambda: f"{rng.choice(COMMON_WORDS)}_{rng.randrange(100000):05d}."
                               f"{rng.choice(('jpg', 'mp3', 'mp4', 'dat', 'bin', 'cab', 'wmv', 'db'))}")
            path = os.path.join(folder, name)
            write_file(path, rng, sizes[i])
            files.append((path, sizes[i]))
            i += 1

    planted = rng.sample(range(len(files)), a.planted)
    planted_digests = {}
    for index in planted:
        with open(files[index][0], "rb") as f:
            planted_digests[index] = hashlib.md5(f.read()).hexdigest().upper()

    # The rules: random digests, with the planted ones at random places (one
    # near the end), so that neither order nor position helps.
    digests = []
    all_sizes = [size for _, size in files]
    seen = set(planted_digests.values())
    while len(digests) < a.rules - a.planted:
        digest = f"{rng.getrandbits(128):032X}"
        if digest not in seen:
            seen.add(digest)
            # The .hdb needs a size; the random ones take the sizes of the
            # tree's files in turn so that the peer has to hash every file.
            digests.append((digest, all_sizes[len(digests) % len(all_sizes)]))
    positions = sorted(rng.sample(range(a.rules - 1), a.planted - 1)) + [a.rules - 1]
    for position, index in zip(positions, planted):
        digests.insert(position, (planted_digests[index], files[index][1]))
    assert len(digests) == a.rules

    per_product = 100
    with open(os.path.join(a.out, "db-md5-many.txt"), "w") as db, \
         open(os.path.join(a.out, "sigs.hdb"), "w") as hdb:
        db.write(f"Benchmark database: {a.rules} md5 rules, {a.planted} of which match files of the tree.\n")
        for n, (digest, size) in enumerate(digests):
            if n % per_product == 0:
                db.write(f":: Bench Hash Family {n // per_product:04d}|Trojan\n")
            db.write(f"0x{0x10000000 + n:08X} md5={digest}\n")
            hdb.write(f"{digest.lower()}:{size}:Bench.Hash.{n}\n")
    first = planted[0]
    with open(os.path.join(a.out, "db-md5-one.txt"), "w") as db:
        db.write("Benchmark database: one md5 rule that matches one file of the tree.\n")
        db.write(":: Bench Hash Single|Trojan\n")
        db.write(f"0x20000000 md5={planted_digests[first]}\n")

    expected = {
        "files": len(files),
        "bytes": sum(size & 0xFFFFFFFF for _, size in files),
        "threats_many": a.planted,
        "threats_one": 1,
        "rules": a.rules,
        "planted": sorted(files[index][0] for index in planted),
    }
    with open(os.path.join(a.out, "expected.json"), "w") as f:
        json.dump(expected, f, indent=1)
    print(f"hash tree: {len(files)} files, {expected['bytes']} bytes in {len(folders)} folders; "
          f"{a.rules} rules, {a.planted} planted")


# --- the walk-bound tree --------------------------------------------------------------------


class Rule:
    """A name mask, a folder mask and a size, each optional (a rule has a name
    or a folder mask)."""

    def __init__(self, name, path=None, size=None):
        self.name = name
        self.path = path
        self.size = size
        self.name_re = compile_mask(name) if name is not None else None
        self.path_re = compile_mask(path) if path is not None else None

    def holds(self, folder, name, size):
        return ((self.name_re is None or self.name_re.fullmatch(name) is not None)
                and (self.path_re is None or self.path_re.fullmatch(folder) is not None)
                and (self.size is None or self.size == size))

    def text(self):
        items = [f"filename={self.name}"] if self.name is not None else []
        if self.path is not None:
            items.append(f"filepath={self.path}")
        if self.size is not None:
            items.append(f"filesize={self.size}")
        # Items with a space are quoted, as comma text keeps them whole.
        return ",".join(f'"{item}"' if " " in item else item for item in items)


class NameSieve:
    """The rules whose name item may accept a name: a superset found by
    dictionaries and substring tests, which Rule.holds then decides."""

    def __init__(self, rules):
        self.literal = {}
        self.masks = []
        for rule in rules:
            if rule.name is None:
                continue
            if "*" in rule.name or "?" in rule.name:
                self.masks.append(rule)
            else:
                self.literal.setdefault(rule.name.lower(), []).append(rule)
        # What every mask needs in the name: its longest literal run.
        self.needles = [(max(re.split(r"[*?]", r.name.lower()), key=len), r) for r in self.masks]

    def candidates(self, name):
        lower = name.lower()
        return self.literal.get(lower, []) + [rule for needle, rule in self.needles if needle in lower]


def clashes(text):
    """True when text could turn up in, or hold, a name of the ordinary files."""
    ordinary = COMMON_WORDS + list(COMMON_FIXED)
    return any(text in word or word in text for word in ordinary)


def make_name_rules(rng, count, device_folders):
    """count rules of the kinds a real database holds. Returns [(Rule, plant)],
    plant(rng) giving a file name the rule's name item matches."""
    used = {w.lower() for w in COMMON_FIXED}
    rare_exts = set()
    rules = []
    path_masks = ["*\\Windows\\", "*\\Windows\\*", "*\\Startup\\", "*\\Storage Card\\*",
                  "*\\Autorun\\", "*\\Application Data\\*", "*\\System\\"]
    exe_exts = ("exe", "dll", "cab", "sys", "ocx", "scr")

    def fake_word(syllables):
        while True:
            word = syllable_word(rng, syllables)
            if not clashes(word):
                return word

    def fake_name():
        return f"{fake_word(rng.randint(3, 5))}.{rng.choice(exe_exts)}"

    def fake_folder():
        return fake_word(rng.randint(2, 3)).capitalize()

    # The shapes and their shares (cumulative): literal names lead, as in a
    # real database, and every mask shape users write has its part.
    for n in range(count):
        roll = rng.random()
        if roll < 0.30:  # a literal name
            name = unique_name(rng, used, fake_name)
            rules.append((Rule(name), lambda r, name=name: name))
        elif roll < 0.38:  # a literal name in folders that match a mask
            name = unique_name(rng, used, fake_name)
            rules.append((Rule(name, rng.choice(path_masks)), lambda r, name=name: name))
        elif roll < 0.41:  # a common name, only in one kind of folder: other copies are decoys
            name = rng.choice(COMMON_FIXED)
            rules.append((Rule(name, rng.choice(("*\\Startup\\", "*\\Autorun\\"))), lambda r, name=name: name))
        elif roll < 0.45:  # a literal name in one literal folder of the tree
            name = unique_name(rng, used, fake_name)
            rules.append((Rule(name, rng.choice(device_folders)), lambda r, name=name: name))
        elif roll < 0.48:  # a literal name of a given size
            name = unique_name(rng, used, fake_name)
            size = rng.randrange(1000, 4000)
            rules.append((Rule(name, size=size), lambda r, name=name: name))
        elif roll < 0.58:  # a rare extension: *.ext
            ext = unique_name(rng, rare_exts, lambda: "".join(rng.choice(string.ascii_lowercase)
                                                              for _ in range(rng.randint(3, 4))))
            if ext in COMMON_EXTS:
                continue
            rules.append((Rule(f"*.{ext}"),
                          lambda r, ext=ext: f"{r.choice(COMMON_WORDS)}_{r.randrange(1000)}.{ext}"))
        elif roll < 0.66:  # a name prefix: prefix*
            prefix = unique_name(rng, used, lambda: fake_word(rng.randint(2, 3)))
            rules.append((Rule(f"{prefix}*"), lambda r, prefix=prefix: f"{prefix}{r.randrange(100)}.{r.choice(exe_exts)}"))
        elif roll < 0.74:  # a prefix and a suffix around one star: prefix*suffix
            prefix = unique_name(rng, used, lambda: fake_word(rng.randint(2, 3)))
            ext = rng.choice(exe_exts)
            rules.append((Rule(f"{prefix}*.{ext}"),
                          lambda r, prefix=prefix, ext=ext: f"{prefix}{r.randrange(100)}.{ext}"))
        elif roll < 0.80:  # a name tail: *tail
            tail = unique_name(rng, used, lambda: fake_word(rng.randint(2, 3)))
            ext = rng.choice(exe_exts)
            rules.append((Rule(f"*{tail}.{ext}"),
                          lambda r, tail=tail, ext=ext: f"{r.choice(COMMON_WORDS)}{tail}.{ext}"))
        elif roll < 0.84:  # one varying character: stem?.ext or ?stem*
            stem = unique_name(rng, used, lambda: fake_word(rng.randint(3, 4)))
            ext = rng.choice(exe_exts)
            if rng.random() < 0.5:
                rules.append((Rule(f"{stem}?.{ext}"), lambda r, stem=stem, ext=ext: f"{stem}{r.randrange(10)}.{ext}"))
            else:
                rules.append((Rule(f"?{stem}*"), lambda r, stem=stem, ext=ext: f"x{stem}{r.randrange(10)}.{ext}"))
        elif roll < 0.90:  # a word anywhere in the name: *infix*
            word = unique_name(rng, used, lambda: fake_word(3))
            rules.append((Rule(f"*{word}*"), lambda r, word=word: f"x{word}{r.randrange(100)}.dat"))
        elif roll < 0.95:  # a whole folder by its last names: *\\Folder\\ or *\\A\\B\\
            tail = "\\".join(fake_folder() for _ in range(rng.randint(1, 2)))
            rules.append((Rule(None, f"*\\{tail}\\"), None))
        else:  # two folders with any between: *\\A\\*\\B\\
            rules.append((Rule(None, f"*\\{fake_folder()}\\*\\{fake_folder()}\\"), None))
    return rules


def cmd_walk(a):
    rng = random.Random(a.seed)
    os.makedirs(a.root, exist_ok=True)
    os.makedirs(a.out, exist_ok=True)
    folders = make_folders(rng, a.root, a.files, (30, 300), 6, (2, 5))
    device = {folder: device_folder(folder) for folder, _ in folders}
    device_folders = [device[f] for f, _ in folders]

    def more_rules(rules, count):
        while len(rules) < count:
            rules = rules + make_name_rules(rng, count - len(rules), device_folders)
        return rules

    rules = more_rules([], a.rules)
    # The larger database: the same rules and more of the same mix, planted
    # only through the first ones.
    larger = more_rules(rules, a.more_rules)

    # Which folder each file goes to; one rule in eight gets a planted file in
    # a folder that its folder item (if any) accepts, when the tree has one.
    slots = [folder for folder, count in folders for _ in range(count)]
    rng.shuffle(slots)
    names = {}
    for n, (rule, plant) in enumerate(rules):
        if n % 8 or plant is None:
            continue
        accepted = [i for i in range(0, len(slots), 97)
                    if rule.path_re is None or rule.path_re.fullmatch(device[slots[i]])]
        if rule.path is not None and not rule.path.startswith("*"):
            accepted = [i for i, folder in enumerate(slots) if device[folder] == rule.path][:1]
        accepted = [i for i in accepted if i not in names]
        if accepted:
            names[rng.choice(accepted)] = plant(rng)

    # The sizes: small, most under 4 KiB; a planted file of a sized rule gets its size.
    sized = {rule.name.lower(): rule.size for rule, _ in rules if rule.size is not None}
    files = []
    in_folder = {}
    for i, folder in enumerate(slots):
        taken = in_folder.setdefault(folder, set())
        name = names.get(i) or common_name(rng)
        while name.lower() in taken:
            name = common_name(rng)
        taken.add(name.lower())
        size = sized.get(name.lower()) or min(int(rng.expovariate(1 / 1500)), 65536)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        files.append((folder, name, size))

    expected = {
        "files": len(files),
        "folders": len(folders),
        "bytes": sum(size for _, _, size in files),
        "planted": len(names),
    }
    for suffix, database in (("", rules), ("_more", larger if a.more_rules else [])):
        expected["rules" + suffix] = len(database)
        expected["threats" + suffix] = count_threats(database, files, folders, device)
        if database:
            write_name_database(os.path.join(a.out, f"db-names{suffix.replace('_', '-')}.txt"), database)
    with open(os.path.join(a.out, "expected.json"), "w") as f:
        json.dump(expected, f, indent=1)
    print(f"walk tree: {len(files)} files in {len(folders)} folders, {expected['bytes']} bytes; "
          f"{len(rules)} rules, {len(names)} planted, {expected['threats']} threats expected"
          + (f"; {len(larger)} rules, {expected['threats_more']} threats expected" if a.more_rules else ""))


def count_threats(rules, files, folders, device):
    """The files some rule holds for, by evaluating every rule on every file
    here: literal names through a dictionary, masks through their longest
    literal run and then one by one on the names that hold it; rules of a
    folder mask alone are decided once per folder."""
    sieve = NameSieve([rule for rule, _ in rules])
    folder_only = [rule for rule, _ in rules if rule.name is None]
    whole_folder = {folder: any(rule.path_re.fullmatch(device[folder]) for rule in folder_only) for folder, _ in folders}
    return sum(1 for folder, name, size in files
               if whole_folder[folder] or any(rule.holds(device[folder], name, size) for rule in sieve.candidates(name)))


def write_name_database(path, rules):
    with open(path, "w") as db:
        db.write(f"Benchmark database: {len(rules)} filename / filepath / filesize rules.\n")
        for n, (rule, _) in enumerate(rules):
            if n % 25 == 0:
                db.write(f":: Bench Name Family {n // 25:03d}|{('Spyware', 'Adware', 'Keylogger', 'Trojan')[n // 25 % 4]}\n")
            db.write(f"0x{0x30000000 + n:08X} {rule.text()}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    h = sub.add_parser("hash")
    h.add_argument("--root", required=True)
    h.add_argument("--out", required=True)
    h.add_argument("--files", type=int, default=2000)
    h.add_argument("--mib", type=int, default=1024)
    h.add_argument("--rules", type=int, default=100000)
    h.add_argument("--planted", type=int, default=8)
    h.add_argument("--seed", type=int, default=1)
    w = sub.add_parser("walk")
    w.add_argument("--root", required=True)
    w.add_argument("--out", required=True)
    w.add_argument("--files", type=int, default=100000)
    w.add_argument("--rules", type=int, default=1000)
    w.add_argument("--more-rules", type=int, default=0,
                   help="also write db-names-more.txt: the rules and more, up to this many")
    w.add_argument("--seed", type=int, default=2)
    a = parser.parse_args()
    if a.command == "hash":
        if not 1 <= a.planted <= min(a.files, a.rules):
            parser.error("--planted must be between 1 and the number of files and rules")
        cmd_hash(a)
    else:
        cmd_walk(a)


if __name__ == "__main__":
    main()
