#!/usr/bin/python3
# Replays console bytes through a terminal model (pyte) and prints the
# cursor and the screen at the byte offsets asked for.
#
#   terminal_model.py BYTES COLUMNS ROWS RESIZE_AT NEW_COLUMNS OFFSET...
#
# RESIZE_AT (-1: never) is the offset where the terminal takes NEW_COLUMNS;
# like a real terminal it keeps the cursor inside the narrower screen. For
# each OFFSET (ascending) it prints "@OFFSET ROW COLUMN", then the screen's
# rows, each led by "|". Status 3 when pyte is not there.
import sys

try:
    import pyte
except ImportError:
    sys.exit(3)

data = open(sys.argv[1], "rb").read()
columns, rows = int(sys.argv[2]), int(sys.argv[3])
resize_at, new_columns = int(sys.argv[4]), int(sys.argv[5])
offsets = [int(a) for a in sys.argv[6:]]

screen = pyte.Screen(columns, rows)
stream = pyte.ByteStream(screen)
done = 0


def feed(to):
    global done
    if to > done:
        stream.feed(data[done:to])
        done = to


points = sorted(set(offsets + ([resize_at] if resize_at >= 0 else [])))
out = []
for point in points:
    feed(point)
    if point == resize_at:
        screen.resize(rows, new_columns)
        screen.cursor.x = min(screen.cursor.x, new_columns - 1)
    if point in offsets:
        out.append("@%d %d %d" % (point, screen.cursor.y, screen.cursor.x))
        out.extend("|" + line.rstrip() for line in screen.display)
sys.stdout.write("\n".join(out) + "\n")
