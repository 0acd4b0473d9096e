#!/usr/bin/python3
"""Prints, as JSON, the accessibility tree a screen reader meets in the window titled argv[1]:
every object under the application's frame (the web view's page included, which WebKit's web
process hands over through its socket), with role, name, description, states, object
attributes and depth, in document order. Prints null when no such window is on the bus yet.

Reads the AT-SPI bus that the session bus in the environment names (org.a11y.Bus)."""
import json
import sys

import pyatspi

# A broken or huge tree must not hang the test: the page has a few hundred objects.
MAX_OBJECTS = 5000
MAX_DEPTH = 80


def attributes(accessible):
    try:
        pairs = accessible.get_attributes() or {}
    except Exception:  # an object gone while it is read
        return {}
    if isinstance(pairs, dict):
        return {str(k): str(v) for k, v in pairs.items()}
    result = {}
    for pair in pairs:
        key, _, value = str(pair).partition(':')
        result[key] = value
    return result


def describe(accessible, depth):
    states = accessible.getState()
    return {
        'role': accessible.getRoleName(),
        'name': accessible.name or '',
        'description': accessible.description or '',
        'states': sorted(pyatspi.stateToString(s) for s in states.getStates()),
        'attributes': attributes(accessible),
        'depth': depth,
    }


def walk(root):
    found = []
    stack = [(root, 0)]
    while stack and len(found) < MAX_OBJECTS:
        accessible, depth = stack.pop()
        try:
            found.append(describe(accessible, depth))
            children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
        except Exception:  # an object gone while it is read
            continue
        if depth >= MAX_DEPTH:
            continue
        for child in reversed(children):
            if child is not None:
                stack.append((child, depth + 1))
    return found


def main():
    title = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is None:
            continue
        for window_index in range(app.childCount):
            window = app.getChildAtIndex(window_index)
            if window is not None and window.name == title:
                json.dump(walk(window), sys.stdout)
                return
    json.dump(None, sys.stdout)


if __name__ == '__main__':
    main()
