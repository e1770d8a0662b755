#!/usr/bin/env python3
"""Checks the user manual with Python's own HTML parser: the anchors of the viewer's navigation
table present, in order, each an empty named <a> directly before its section's heading of the
right level; the tool-view sections under their h2; every "#" link resolving; every image one of
the program's resources; every help anchor the sources set being in the navigation table."""
import html.parser
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
manual = root / "GUI/resources/manual/manual.html"
qrc = root / "GUI/resources/resources.qrc"
viewer = root / "GUI/Shell/ManualDialog.cpp"
errors = []

nav = re.findall(r'\{QT_TRANSLATE_NOOP\("ManualDialog", "[^"]*"\), "([^"]+)"\}',
                 viewer.read_text(encoding="utf-8"))
if len(nav) != 19:
    errors.append(f"navigation table has {len(nav)} entries, not 19")
h2_sections = {"window", "more", "menubar", "sidebar", "node-menu", "tabs", "firmware-loader",
               "shortcuts"}


class Manual(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.events = []  # ("anchor", name, empty) / ("heading", tag) / ("text",) in order
        self.links = []
        self.images = []
        self.open_anchor = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a":
            if "name" in a:
                self.open_anchor = [a["name"], True]
            if "href" in a:
                self.links.append(a["href"])
        elif tag in ("h1", "h2", "h3", "h4"):
            self.events.append(("heading", tag))
        elif tag == "img":
            self.images.append(a.get("src", ""))
        elif tag in ("p", "ul", "li", "table"):
            self.events.append(("block", tag))

    def handle_endtag(self, tag):
        if tag == "a" and self.open_anchor:
            self.events.append(("anchor", self.open_anchor[0], self.open_anchor[1]))
            self.open_anchor = None

    def handle_data(self, data):
        if self.open_anchor and data.strip():
            self.open_anchor[1] = False


parser = Manual()
parser.feed(manual.read_text(encoding="utf-8"))
events = parser.events
anchors = [e[1] for e in events if e[0] == "anchor"]
for name in anchors:
    if anchors.count(name) > 1:
        errors.append(f"anchor {name} appears more than once")


def heading_after(name):
    for i, e in enumerate(events):
        if e[0] == "anchor" and e[1] == name:
            if not e[2]:
                errors.append(f"anchor {name} is not empty")
            nxt = events[i + 1] if i + 1 < len(events) else None
            return nxt[1] if nxt and nxt[0] == "heading" else None
    return None


positions = []
for name in nav:
    if name not in anchors:
        errors.append(f"anchor {name} missing")
        continue
    positions.append(anchors.index(name))
    level = heading_after(name)
    want = "h2" if name in h2_sections else "h3"
    if level != want:
        errors.append(f"anchor {name} is followed by {level}, not {want}")
if positions != sorted(positions):
    errors.append("navigation anchors are out of order")

for extra, level in (("top", "h1"), ("tools", "h2")):
    if extra not in anchors:
        errors.append(f"anchor {extra} missing")
    elif heading_after(extra) != level:
        errors.append(f"anchor {extra} is not directly before an {level}")
if "firmware-protocol" not in anchors:
    errors.append("anchor firmware-protocol missing")
elif not {"firmware-loader", "shortcuts"} <= set(anchors):
    pass  # reported above
elif not (anchors.index("firmware-loader") < anchors.index("firmware-protocol")
          < anchors.index("shortcuts")):
    errors.append("firmware-protocol is not inside the Firmware Loader section")
# The tool views, sections 11 to 17, sit between the "tools" h2 and the next h2.
if all(n in anchors for n in ("tabs", "tools", "config-menu", "message-monitor",
                              "firmware-loader")):
    if not (anchors.index("tabs") < anchors.index("tools") < anchors.index("config-menu")
            and anchors.index("message-monitor") < anchors.index("firmware-loader")):
        errors.append("tool views are not grouped under the tools heading")

for link in parser.links:
    if link.startswith("#") and link[1:] not in anchors:
        errors.append(f"link {link} leads nowhere")
    elif not link.startswith(("#", "https://", "http://")):
        errors.append(f"link {link} is neither an anchor nor a web address")

resources = set(re.findall(r"<file>([^<]+)</file>", qrc.read_text(encoding="utf-8")))
for src in parser.images:
    prefix = "qrc:/resources/icons/"
    if not src.startswith(prefix):
        errors.append(f"image {src} is not one of the program's icons")
    elif src[len("qrc:/resources/"):] not in resources:
        errors.append(f"image {src} is not in the resources")

lead = re.search(r'<p class="lead">(.*?)</p>', manual.read_text(encoding="utf-8"), re.S)
for words in ("F1", "?", "Ctrl+F", "Alt+Left", "A&minus;", "A+", "Ctrl+Plus", "Ctrl+Minus"):
    if not lead or words not in lead.group(1):
        errors.append(f"lead paragraph does not mention {words}")

# Every entry of the Help menu is named in the manual's Help paragraph, as the menu shows it.
window_source = (root / "GUI/Shell/MainWindow.cpp").read_text(encoding="utf-8")
help_entries = [re.sub(r"\\t.*", "", text).replace("&", "")
                for text in re.findall(r'helpMenu->addAction\(tr\("([^"]+)"\)\)', window_source)]
help_paragraph = re.search(r"<p><b>Help</b>:(.*?)</p>", manual.read_text(encoding="utf-8"), re.S)
if len(help_entries) < 6:
    errors.append(f"the source scan found too few Help menu entries: {help_entries}")
for entry in help_entries:
    if not help_paragraph or f'"{entry}"' not in " ".join(help_paragraph.group(1).split()):
        errors.append(f"the manual's Help paragraph does not name the menu entry {entry}")

used = set()
for source in (root / "GUI").rglob("*.cpp"):
    text = source.read_text(encoding="utf-8", errors="replace")
    for statement in text.split(";"):
        if ("helpAnchor" in statement or "makeHelpButton(" in statement
                or re.search(r"const QString anchor\s*=", statement)):
            used.update(re.findall(r'QStringLiteral\("([^"]*)"\)', statement))
used.discard("")
used.discard("helpAnchor")
for anchor in sorted(used - set(nav)):
    errors.append(f"help anchor {anchor} set by the program is not in the navigation table")
if not {"sidebar", "tabs", "node-menu", "comm-settings", "config-menu"} <= used:
    errors.append(f"the source scan found too few help anchors: {sorted(used)}")

for e in errors:
    print(e)
sys.exit(1 if errors else 0)
