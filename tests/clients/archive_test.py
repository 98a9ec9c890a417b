#!/usr/bin/python3
"""A folder downloaded as one ZIP, as curl receives it, checked by unzip -t and Python's zipfile.

    archive_test.py PATH/TO/pelmar_share

The share holds names with accents, empty folders, a link, a named pipe, an upload's temporary
file and a 5 GiB sparse file (ZIP64). Every command has a time limit."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib
from urllib.parse import quote

STEP_LIMIT = 300  # seconds for any one command
BIG = 5 * 1024 * 1024 * 1024 + 3  # past 4 GiB, not a multiple of any block


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                          timeout=STEP_LIMIT, check=False)
    return done.returncode, done.stdout + done.stderr


def check(condition, what, output=""):
    if not condition:
        raise AssertionError(what + ("\n" + output[-3000:] if output else ""))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Share:
    def __init__(self, program, work):
        self.work = work
        self.root = os.path.join(work, "share")
        self.album = os.path.join(self.root, "Vacances d'été")
        write(os.path.join(self.album, "Œuvre n°1.jpg"), bytes(range(256)) * 4001)
        write(os.path.join(self.album, "sous", "notes.txt"), "Résumé\n".encode())
        write(os.path.join(self.album, "sous", "vide.txt"), b"")
        os.makedirs(os.path.join(self.album, "vide", "plus vide"))
        write(os.path.join(self.album, ".photo.jpg.pelmar-upload-1a2b.part"), b"half")
        os.symlink("/etc/passwd", os.path.join(self.album, "lien vers dehors"))
        os.symlink("sous", os.path.join(self.album, "lien vers sous"))
        os.mkfifo(os.path.join(self.album, "tube"))
        os.makedirs(os.path.join(self.root, "gros"))
        with open(os.path.join(self.root, "gros", "zéros.bin"), "wb") as f:
            f.truncate(BIG)
        write(os.path.join(work, "secret.txt"), b"outside")
        self.log = open(os.path.join(work, "server.log"), "w+")
        self.process = subprocess.Popen([program, self.root], stdout=subprocess.PIPE,
                                        stderr=self.log, text=True)
        line = self.process.stdout.readline().strip()
        match = re.search(r":(\d+)$", line)
        if not match:
            self.process.kill()
            raise RuntimeError("no address from pelmar_share: " + repr(line))
        self.base = f"http://127.0.0.1:{match.group(1)}"

    def url(self, folder):
        return f"{self.base}/api/archive?path={quote(folder)}"

    def fetch(self, folder, name, *options):
        target = os.path.join(self.work, name)
        code, output = run("curl", "-sS", "-D", "-", "-o", target, *options, self.url(folder))
        check(code == 0, "curl failed", output)
        return target, output

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def read_all(archive):
    with zipfile.ZipFile(archive) as z:
        check(z.testzip() is None, "a bad CRC in " + archive)
        return {info.filename: (info, z.read(info) if info.file_size < (1 << 24) else None)
                for info in z.infolist()}


def album_as_zip(share):
    archive, head = share.fetch("Vacances d'été", "album.zip")
    check(re.search(r"Content-Type: application/zip\s", head), "not a ZIP", head)
    check("filename*=UTF-8''Vacances%20d%27%C3%A9t%C3%A9.zip" in head, "the folder's name", head)
    code, output = run("unzip", "-t", archive)
    check(code == 0 and "No errors detected" in output, "unzip -t", output)
    entries = read_all(archive)
    top = "Vacances d'été/"
    expected = {
        top: b"", top + "sous/": b"", top + "vide/": b"", top + "vide/plus vide/": b"",
        top + "Œuvre n°1.jpg": bytes(range(256)) * 4001,
        top + "sous/notes.txt": "Résumé\n".encode(), top + "sous/vide.txt": b"",
    }
    check(sorted(entries) == sorted(expected), "entries: " + repr(sorted(entries)))
    for name, data in expected.items():
        info, got = entries[name]
        check(got == data, "the bytes of " + name)
        check(info.flag_bits & 0x800, "UTF-8 not flagged for " + name)
        check(info.compress_type == zipfile.ZIP_STORED, "compressed: " + name)
    log = open(os.path.join(share.work, "server.log")).read()
    for left in ("lien vers dehors", "lien vers sous", "tube"):
        check(left in log, "not logged: " + left, log)


def unzip_makes_the_tree(share):
    archive, _ = share.fetch("Vacances d'été/sous", "sous.zip")
    into = os.path.join(share.work, "unpacked")
    code, output = run("unzip", "-q", archive, "-d", into)
    check(code == 0, "unzip", output)
    with open(os.path.join(into, "sous", "notes.txt"), "rb") as f:
        check(f.read() == "Résumé\n".encode(), "notes.txt unpacked")


def big_file_takes_zip64(share):
    archive, _ = share.fetch("gros", "gros.zip")
    try:
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo("gros/zéros.bin")
            check(info.file_size == BIG, f"size {info.file_size}")
            crc = 0
            with z.open(info) as f:  # zipfile checks the CRC at the end
                for block in iter(lambda: f.read(1 << 22), b""):
                    crc = zlib.crc32(block, crc)
            check(crc == info.CRC, "CRC")
        check(os.path.getsize(archive) < BIG + 4096, "the archive is about the file's size")
    finally:
        os.remove(archive)


def http10_ends_with_the_connection(share):
    archive, head = share.fetch("Vacances d'été/sous", "old.zip", "-0")
    check("Transfer-Encoding" not in head, "a transfer coding for HTTP/1.0", head)
    read_all(archive)


def refusals(share):
    for folder, status in (("../", 403), ("..", 403), ("Vacances d'été/lien vers dehors", 403),
                           ("Vacances d'été/Œuvre n°1.jpg", 403), ("absent", 403),
                           ("Vacances d'été/tube", 403)):
        code, output = run("curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                           share.url(folder))
        check(code == 0 and output.strip() == str(status), f"{folder}: {output}")
    code, output = run("curl", "-sS", "-w", " %{http_code}", share.base + "/api/archive")
    check(output == "Dossier non spécifié 404", output)


def link_inside_is_followed_as_the_folder(share):
    archive, _ = share.fetch("Vacances d'été/lien vers sous", "viaLien.zip")
    entries = read_all(archive)
    check("lien vers sous/notes.txt" in entries, repr(sorted(entries)))


def whole_share(share):
    code, output = run("curl", "-sS", "-I", "-o", "/dev/null", "-w", "%{http_code}",
                       share.url(""))
    check(output.strip() == "200", "HEAD of the whole share: " + output)


CASES = [album_as_zip, unzip_makes_the_tree, big_file_takes_zip64,
         http10_ends_with_the_connection, refusals, link_inside_is_followed_as_the_folder,
         whole_share]


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    missing = [tool for tool in ("curl", "unzip") if shutil.which(tool) is None]
    if missing:
        print("missing tools (scripts/install-deps.sh --tests): " + " ".join(missing))
        return 1
    work = tempfile.mkdtemp(prefix="pelmar-archive-")
    share = Share(sys.argv[1], work)
    passed = failed = 0
    try:
        for case in CASES:
            started = time.monotonic()
            try:
                case(share)
                passed += 1
                print(f"ok   {case.__name__} ({time.monotonic() - started:.1f} s)")
            except Exception as e:  # one case's failure must not hide the others
                failed += 1
                print(f"FAIL {case.__name__}: {type(e).__name__}: {e}")
    finally:
        share.stop()
        if failed:
            share.log.seek(0)
            print("--- server standard error\n" + share.log.read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
