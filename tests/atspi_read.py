#!/usr/bin/python3
"""Prints what a screen reader learns of kodqr's window over AT-SPI, one "key: value" a line:
the entry's name and the name of what labels it, and each picture's name and description."""
import sys

import pyatspi


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    app = next((a for a in apps if a is not None and a.name == "kodqr"), None)
    if app is None:
        sys.exit("kodqr is not on the accessibility bus")
    for node in walk(app):
        role = node.getRole()
        if role in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT):
            print("entry name:", node.name)
            for relation in node.getRelationSet():
                if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                    for i in range(relation.getNTargets()):
                        print("entry labelled by:", relation.getTarget(i).name)
        elif role == pyatspi.ROLE_IMAGE:
            print("image name:", node.name)
            print("image description:", node.description)


main()
