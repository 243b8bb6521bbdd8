"""Where a picture's Image Pac Extension set lies, and the files it holds.

A picture IMG0001.PCD keeps its extension set (an INFO.IPE and class folders such as 64BASE) in
a folder named as the picture without its extension: beside it (IMAGES/IMG0001/) or in the
disc's IPE folder (PHOTO_CD/IPE/IMG0001/). Names are found whatever their letter case, an exact
match first, as pcdtool finds them.
"""

import os

from ._errors import FileError

# The folder of each resolution class 1 to 6.
_CLASS_FOLDERS = ("BASE16", "BASE4", "BASE", "4BASE", "16BASE", "64BASE")

KIND_INFO_IPE = 0
KIND_DESCRIPTION = 1
KIND_DATA = 2


def find_entry(folder, name):
    """The entry of `folder` called `name`, letter case aside; an exact match wins."""
    exact = os.path.join(folder, name)
    if os.path.lexists(exact):
        return exact
    try:
        entries = os.listdir(folder)
    except OSError:
        return None
    matches = sorted(entry for entry in entries if entry.lower() == name.lower())
    return os.path.join(folder, matches[0]) if matches else None


def folder_of(picture):
    """The picture's extension folder, or None when neither place holds an INFO.IPE."""
    folder = os.path.dirname(picture) or "."
    stem = os.path.splitext(os.path.basename(picture))[0]
    candidates = [find_entry(folder, stem)]
    up = os.path.dirname(os.path.normpath(os.path.abspath(folder)))
    ipe = find_entry(up, "IPE")
    if ipe is not None and os.path.isdir(ipe):
        candidates.append(find_entry(ipe, stem))
    for candidate in candidates:
        if candidate is None or not os.path.isdir(candidate):
            continue
        info = find_entry(candidate, "INFO.IPE")
        if info is not None and os.path.isfile(info):
            return candidate
    return None


def files_of(folder):
    """(kind, class, name, path) of every file of the set: INFO.IPE, then for each class folder
    its INFO.IC and the other files as data files, sorted by name."""
    info = find_entry(folder, "INFO.IPE")
    if info is None or not os.path.isfile(info):
        raise FileError(f"no INFO.IPE in {folder}", filename=folder)
    files = [(KIND_INFO_IPE, 0, os.path.basename(info), info)]
    for number, class_name in enumerate(_CLASS_FOLDERS, start=1):
        class_folder = find_entry(folder, class_name)
        if class_folder is None or not os.path.isdir(class_folder):
            continue
        try:
            entries = sorted(os.listdir(class_folder))
        except OSError as error:
            raise FileError(
                f"cannot list {class_folder}: {error.strerror}",
                filename=class_folder,
                errno=error.errno,
            ) from error
        for entry in entries:
            path = os.path.join(class_folder, entry)
            if not os.path.isfile(path):
                continue
            kind = KIND_DESCRIPTION if entry.lower() == "info.ic" else KIND_DATA
            files.append((kind, number, entry, path))
    return files
