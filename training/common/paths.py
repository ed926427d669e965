"""Where the training and evaluation programs find the labelled photos: the folder that the environment variable
ZOLT_DATA names, else shared/data beside the project (../shared/data from its top folder). Work folders, for
caches, checkpoints and pictures, are each program's arguments.

A program in another folder of training/ imports this module after putting this folder on its path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    from paths import data_dir
"""
import os

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def data_dir(*parts):
    """A path in the data folder."""
    root = os.environ.get("ZOLT_DATA") or os.path.join(PROJECT, "..", "shared", "data")
    return os.path.normpath(os.path.join(root, *parts))
