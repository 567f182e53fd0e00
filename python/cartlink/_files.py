# SPDX-License-Identifier: GPL-2.0-or-later
"""The client's files as the server's job reaches them: real paths on this
machine, and named buffers that keep the data in Python."""

import errno
import os
import stat
import tempfile


class MemoryInput:
    """Bytes that the job reads as a regular file."""

    def __init__(self, data):
        self.data = bytes(data)
        self.at = 0

    def size(self):
        return len(self.data)

    def read(self, n):
        part = self.data[self.at:self.at + n]
        self.at += len(part)
        return part

    def close(self):
        pass


class PathInput:
    def __init__(self, path):
        self.file = open(path, 'rb')
        st = os.fstat(self.file.fileno())
        self._size = st.st_size if stat.S_ISREG(st.st_mode) else None

    def size(self):
        return self._size

    def read(self, n):
        return self.file.read(n)

    def close(self):
        self.file.close()


class MemoryOutput:
    """An output file whose bytes stay in Python; complete once committed."""

    def __init__(self):
        self.parts = []
        self.data = None
        self.error = 0

    def write(self, data):
        self.parts.append(data)

    def commit(self):
        self.data = b''.join(self.parts)

    def drop(self):
        self.parts = []


class PathOutput:
    """An output file by the local rules: written beside its path under a
    temporary name, with its size set aside first, and put in place only
    once complete; dropped, it leaves the path as it was."""

    def __init__(self, path, reserve, keep=None):
        directory = os.path.dirname(path) or '.'
        fd, self.temporary = tempfile.mkstemp(prefix='.' + os.path.basename(path) + '.',
                                              dir=directory)
        self.file = os.fdopen(fd, 'wb')
        self.path = path
        self.keep = keep  # a MemoryOutput that gets the same bytes
        self.error = 0
        try:
            if reserve:
                os.posix_fallocate(fd, 0, reserve)
        except OSError as e:
            self.drop()
            raise e

    def write(self, data):
        self.file.write(data)
        if self.keep is not None:
            self.keep.write(data)

    def commit(self):
        self.file.truncate()
        self.file.flush()
        os.fsync(self.file.fileno())
        self.file.close()
        os.chmod(self.temporary, 0o666 & ~_umask())
        os.replace(self.temporary, self.path)
        if self.keep is not None:
            self.keep.commit()

    def drop(self):
        if not self.file.closed:
            self.file.close()
        try:
            os.unlink(self.temporary)
        except FileNotFoundError:
            pass


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def error_number(e):
    return e.errno if isinstance(e, OSError) and e.errno else errno.EIO
