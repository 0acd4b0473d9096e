# Another program's window that takes typing: a GTK text field whose text is written to a
# file at every change, so a test can tell where keys went. Debian's python3-gi and
# gir1.2-gtk-3.0; run with /usr/bin/python3.
#
#   typing_window.py TITLE OUT_FILE
import sys

import gi

gi.require_version('Gtk', '3.0')
from gi.repository import Gtk  # noqa: E402


def main():
    title, out = sys.argv[1:3]
    window = Gtk.Window(title=title)
    window.set_default_size(600, 200)
    window.move(0, 0)
    entry = Gtk.Entry()
    window.add(entry)

    def changed(field):
        with open(out, 'w', encoding='utf-8') as f:
            f.write(field.get_text())

    entry.connect('changed', changed)
    window.connect('destroy', Gtk.main_quit)
    window.show_all()
    Gtk.main()


main()
