"""Disk images the guest tests plug in, made on the host with the ordinary Linux tools."""
import os
import subprocess

MiB = 1 << 20


def _run(*argv, **options):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **options)


def _file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def _place(image, offset, filesystem_image):
    """Copies a file-system image into `image` at `offset` (the start of its partition)."""
    with open(filesystem_image, "rb") as src, open(image, "r+b") as dst:
        dst.seek(offset)
        while chunk := src.read(4 * MiB):
            dst.write(chunk)
    os.unlink(filesystem_image)


def _partitioned(path, size, label_type, partition_type, make_filesystem):
    """One partition from 1 MiB to the end, holding the file system `make_filesystem` makes."""
    _file(path, size)
    table = f"label: {label_type}\nstart=2048, type={partition_type}\n"
    _run("sfdisk", "--quiet", path, input=table.encode())
    part = path + ".part"
    _file(part, size - 2 * MiB)  # GPT keeps its backup table in the last sectors
    make_filesystem(part)
    _place(path, MiB, part)


def fat32_stick(path, label="VEXAFAT", size=128 * MiB):
    """A stick as sold: an MBR partition table with one FAT32 partition."""
    _partitioned(path, size, "dos", "c",
                 lambda part: _run("mkfs.vfat", "-F", "32", "-n", label, part))


def exfat_whole_disk(path, label="VEXAEXFAT", size=128 * MiB):
    """exFAT written over the whole stick, no partition table (as some cameras format)."""
    _file(path, size)
    _run("mkfs.exfat", "-L", label, path)


def gpt_ext4_stick(path, label="vexaext", size=128 * MiB):
    _partitioned(path, size, "gpt", "0FC63DAF-8483-4772-8E79-3D69D8477DE4",
                 lambda part: _run("mkfs.ext4", "-q", "-F", "-L", label, part))


def blank(path, size=256 * MiB):
    _file(path, size)


def iso_image(path, files, label="VEXAISO"):
    """An ISO 9660 image (with Joliet and Rock Ridge names) holding `files` {name: bytes}."""
    tree = path + ".tree"
    os.makedirs(tree)
    for name, content in files.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(content)
    _run("xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-V", label, "-o", path, tree)
    for name in files:
        os.unlink(os.path.join(tree, name))
    os.rmdir(tree)
