#!/bin/sh
# Reads a LAS file with laspy, a general LAS reader from PyPI, and compares it with
# what it should hold.
#
#   scripts/laspy_check.sh VENV LAS EXPECTED [SOURCE]
#
# VENV: the virtual environment to use (made, and laspy installed into it, when
# missing). EXPECTED: a text file whose first line is the point count and the
# bounds "count minx miny minz maxx maxy maxz", then one line "x y z intensity
# class" per point in file order; "-" compares no points. SOURCE: a LAS file whose
# variable-length and extended variable-length records (the coordinate system
# among them) and points by return LAS must have as well.
# Exit status: 0 the file matches, 1 it does not, 77 laspy cannot be had (no
# venv module or no package index): the caller skips.
set -u
venv=$1
las=$2
expected=$3
source=${4:-}

if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import laspy' 2>/dev/null; then
    python3 -m venv "$venv" >/dev/null 2>&1 || { echo "laspy_check: no python3 venv"; exit 77; }
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check laspy >/dev/null 2>&1 ||
        { echo "laspy_check: laspy cannot be installed"; exit 77; }
fi

exec "$venv/bin/python" - "$las" "$expected" "$source" <<'PYTHON'
import sys
import laspy

las_path, expected_path, source_path = sys.argv[1], sys.argv[2], sys.argv[3]
las = laspy.read(las_path)
problems = []
if source_path:
    source = laspy.read(source_path)

    def records(f):
        found = list(f.header.vlrs) + list(getattr(f, "evlrs", None) or [])
        return [(v.user_id, v.record_id, bytes(v.record_data_bytes())) for v in found]

    if records(las) != records(source):
        problems.append(f"records {records(las)} differ from the source's {records(source)}")
    if list(las.header.number_of_points_by_return) != list(source.header.number_of_points_by_return):
        problems.append(f"points by return {list(las.header.number_of_points_by_return)}, "
                        f"not {list(source.header.number_of_points_by_return)}")
    try:  # pyproj reads the coordinate system; without it the records above say enough
        if las.header.parse_crs() != source.header.parse_crs():
            problems.append("the coordinate system differs from the source's")
    except ImportError:
        pass
if expected_path == "-":
    for p in problems:
        print("laspy_check:", p)
    sys.exit(1 if problems else 0)
with open(expected_path) as f:
    head = f.readline().split()
    rows = [line.split() for line in f if line.strip()]
count = int(head[0])
bounds = [float(v) for v in head[1:7]]
if las.header.point_count != count:
    problems.append(f"header count {las.header.point_count} != {count}")
if len(las.points) != count:
    problems.append(f"records {len(las.points)} != {count}")
for got, want, name in zip(list(las.header.mins) + list(las.header.maxs), bounds,
                           ["minx", "miny", "minz", "maxx", "maxy", "maxz"]):
    if abs(got - want) > 1e-6:
        problems.append(f"{name} {got} != {want}")
xs, ys, zs = las.x, las.y, las.z
for i, row in enumerate(rows[: len(las.points)]):
    x, y, z = float(row[0]), float(row[1]), float(row[2])
    if abs(xs[i] - x) > 1e-6 or abs(ys[i] - y) > 1e-6 or abs(zs[i] - z) > 1e-6:
        problems.append(f"point {i} at {xs[i]} {ys[i]} {zs[i]}, not {x} {y} {z}")
    if int(las.intensity[i]) != int(row[3]) or int(las.classification[i]) != int(row[4]):
        problems.append(f"point {i} intensity/class {las.intensity[i]}/{las.classification[i]}, not {row[3]}/{row[4]}")
    if len(problems) > 10:
        break
for p in problems:
    print("laspy_check:", p)
sys.exit(1 if problems else 0)
PYTHON
