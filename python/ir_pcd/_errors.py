"""The exceptions of ir_pcd: one base class, carrying the toolkit status, and two kinds."""

_STATUS_TEXTS = {
    0: "success",
    3000: "not a Photo CD file (signature missing)",
    3001: "invalid argument",
    3002: "unsupported file (version below 5 or invalid resolution)",
    3003: "stopped",
    3007: "read failed",
    3009: "file cannot be positioned",
    3010: "extension file cannot be opened",
    3016: "out of memory",
    3019: "resolution not offered",
}


def status_text(status):
    """The words for a toolkit status, as pcdtool prints them."""
    return _STATUS_TEXTS.get(status, "unknown status")


class Error(Exception):
    """Any failure of ir_pcd. `status` is the toolkit's status (3000-series), or None when the
    failure was found before the toolkit was asked; `message` says what happened in words."""

    def __init__(self, message, status=None):
        super().__init__(message)
        self.message = message
        self.status = status

    def __str__(self):
        return self.message


class FileError(Error, OSError):
    """A file that cannot be opened or read: missing, not an Image Pac, cut short, damaged, or
    an extension set that cannot be used. `filename` names it; `errno` is set when the system
    refused the file."""

    def __init__(self, message, status=None, filename=None, errno=None):
        super().__init__(message, status)
        self.filename = filename
        self.errno = errno


class ArgumentError(Error, ValueError):
    """An argument the toolkit cannot take: an unknown name or code, a value out of range, a
    rectangle outside the picture, a resolution the picture does not hold."""


def toolkit_failure(status, what, filename):
    """The exception for a toolkit status other than 0: bad arguments are ValueErrors, all
    else is a file that could not be read."""
    message = f"{what}: {status_text(status)} (status {status})"
    if status in (3001, 3019):
        return ArgumentError(message, status)
    return FileError(message, status, filename)
