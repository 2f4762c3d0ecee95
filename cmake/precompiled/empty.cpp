// Nothing: the targets of this folder exist to compile their precompiled header.
