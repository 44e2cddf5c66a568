#!/usr/bin/python3
"""Compares the converter's drawings of the public metafiles with GDI's, under Wine.

Usage: compare_gdi.py --convert LINUX_CONVERTER --gdi-play GDI_PLAY.exe --corpora DIR
                      [--differences TSV] [--save OUT]

Every .wmf and .emf file under DIR/wmf, DIR/emf and DIR/metafile-world is converted to
PNG by the converter, whose output size is the size gdi_play.exe then draws the file at.
Both drawings, the converter's flattened onto white, are reduced to at most 256 pixels on
their longer side and compared in grey levels by their mean SSIM over 8 x 8 windows.

The differences file names the files allowed below the threshold, one a line:
FILE, KIND and REASON separated by tabs, FILE relative to DIR; KIND is
  wine     GDI under Wine draws it wrong, or cannot draw it at all
  fonts    the drawings differ by their fonts alone
  smooth   they differ by our antialiased edges against GDI's aliased ones alone, which
           in a small picture is much of it
  defect   a known fault of the player, to be fixed (and then taken off the list)
  refused  the converter refuses the file, as it should
The comparison fails on an unlisted file below the threshold or refused, a defect that
now reaches the threshold (so that the list is kept current), a file refused that is
listed otherwise, a listed file that is missing, and on a drawing GDI could not make
unless the file is listed as wine.
--save writes each pair side by side (converter left, GDI right) into OUT for a person to
look at, and both drawings.
Exits 77, with the reason, when something it needs is missing.
"""
import argparse, itertools, operator, os, shutil, subprocess, sys, tempfile

try:
    from PIL import Image
except ImportError:
    print("SKIP: Python's PIL is missing (Debian's python3-pil)")
    sys.exit(77)

# The 45 files in which nothing was found wrong by eye score 0.81 to 1.00 (median 0.96);
# each file below 0.80 showed its cause side by side, the highest at 0.77.
THRESHOLD = 0.80
FOLDERS = ("wmf", "emf", "metafile-world")
KINDS = ("wine", "fonts", "smooth", "defect", "refused")
SIDE = 256
WINDOW = 8
# Stabilisers of the SSIM formula for 8-bit samples (K1 = 0.01, K2 = 0.03).
C1, C2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
HANG_SECONDS = 600


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


def metafiles(corpora):
    found = []
    for folder in FOLDERS:
        for root, _, names in os.walk(os.path.join(corpora, folder)):
            for name in names:
                if name.lower().endswith((".wmf", ".emf")):
                    found.append(os.path.relpath(os.path.join(root, name), corpora))
    return sorted(found)


def read_differences(path):
    listed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 3 or fields[1] not in KINDS or not fields[2].strip():
                sys.exit(f"{path}:{number}: expected FILE, KIND ({', '.join(KINDS)}) and "
                         "REASON separated by tabs")
            if fields[0] in listed:
                sys.exit(f"{path}:{number}: {fields[0]} is listed twice")
            listed[fields[0]] = (fields[1], fields[2])
    return listed


def reduced_grey(image, size):
    if image.size != size:
        image = image.resize(size, Image.Resampling.BOX)
    return image.convert("L")


def integral(values, width, height):
    """Summed-area table with a zero first row and column: (width + 1) x (height + 1)."""
    table = [[0] * (width + 1)]
    for y in range(height):
        row = itertools.accumulate(values[y * width:(y + 1) * width], initial=0)
        table.append(list(map(operator.add, table[-1], row)))
    return table


def window_sums(table, w):
    """Sum over every w x w window, one list per window row."""
    sums = []
    for y in range(len(table) - w):
        top, bottom = table[y], table[y + w]
        sums.append([bottom[x + w] - bottom[x] - top[x + w] + top[x]
                     for x in range(len(top) - w)])
    return sums


def ssim(a, b):
    """Mean SSIM of two grey images of one size over every 8 x 8 window (smaller images:
    one window as large as their shorter side)."""
    width, height = a.size
    w = min(WINDOW, width, height)
    x, y = list(a.getdata()), list(b.getdata())
    sx, sy = (window_sums(integral(v, width, height), w) for v in (x, y))
    sxx, syy, sxy = (window_sums(integral(list(map(operator.mul, p, q)), width, height), w)
                     for p, q in ((x, x), (y, y), (x, y)))
    n = w * w
    total, count = 0.0, 0
    for row in zip(sx, sy, sxx, syy, sxy):
        for px, py, pxx, pyy, pxy in zip(*row):
            mx, my = px / n, py / n
            vx, vy, cov = pxx / n - mx * mx, pyy / n - my * my, pxy / n - mx * my
            total += ((2 * mx * my + C1) * (2 * cov + C2) /
                      ((mx * mx + my * my + C1) * (vx + vy + C2)))
            count += 1
    return total / count


def convert(converter, path, out):
    try:
        run = subprocess.run([converter, path, out], capture_output=True, text=True,
                             timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired:
        return None, f"the converter hung (over {HANG_SECONDS} s)"
    if run.returncode != 0 or not os.path.exists(out):
        lines = run.stderr.strip().splitlines()
        return None, lines[-1] if lines else f"the converter ended with status {run.returncode}"
    with Image.open(out) as image:
        return image.size, ""


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def gdi_play(program, jobs, work):
    """Runs every job in as few Wine processes as it takes: a job that crashes or hangs
    GDI is reported, and the rest go on in a new process. Returns {output: note}, the
    note empty when GDI drew it, else why not or what GDI said."""
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                          "scripts", "wine_run.sh")
    # Wine's null display driver, as in the rest of the Windows tests, whoever runs it.
    headless = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    notes, pending = {}, list(jobs)
    while pending:
        listing = os.path.join(work, "jobs.tsv")
        with open(listing, "w", encoding="utf-8") as f:
            for source, (w, h), out in pending:
                f.write(f"{windows_path(source)}\t{w}\t{h}\t{windows_path(out)}\n")
        try:
            run = subprocess.run(["bash", runner, program, windows_path(listing)],
                                 capture_output=True, text=True, timeout=HANG_SECONDS,
                                 env=headless)
            output, ended = run.stdout, f"GDI crashed (status {run.returncode})"
        except subprocess.TimeoutExpired as e:
            output = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
            ended = f"GDI hung (over {HANG_SECONDS} s)"
        started = None
        for line in output.replace("\r", "").splitlines():
            word, _, rest = line.partition(" ")
            name, _, note = rest.partition(": ")
            if word == "start":
                started = name
            elif word in ("done", "failed"):
                notes[name] = note if word == "done" else "GDI failed: " + note
                started = None
        finished = {windows_path(out) for _, _, out in pending} & notes.keys()
        if started is None and len(finished) < len(pending):
            sys.exit("gdi_play ended before its first job:\n" + run.stderr)
        if started is not None:
            notes[started] = ended
        pending = [job for job in pending if windows_path(job[2]) not in notes]
    return {out: notes[windows_path(out)] for _, _, out in jobs}


def side_by_side(left, right, path):
    scale = min(1.0, 512 / max(left.size))
    size = (max(1, round(left.width * scale)), max(1, round(left.height * scale)))
    pair = Image.new("RGB", (2 * size[0] + 8, size[1]), (255, 0, 255))
    pair.paste(left.resize(size, Image.Resampling.BOX), (0, 0))
    pair.paste(right.resize(size, Image.Resampling.BOX), (size[0] + 8, 0))
    pair.save(path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--convert", required=True)
    parser.add_argument("--gdi-play", required=True)
    parser.add_argument("--corpora", required=True)
    parser.add_argument("--differences", default=os.path.join(here, "gdi_differences.tsv"))
    parser.add_argument("--save")
    args = parser.parse_args()

    wine = os.environ.get("QUILLANE_WINE", "/usr/lib/wine/wine64")
    if not all(os.path.isdir(os.path.join(args.corpora, f)) for f in FOLDERS):
        skip(f"the metafile corpora ({', '.join(FOLDERS)}) are not all in {args.corpora}")
    if not os.access(args.convert, os.X_OK):
        skip(f"no Linux converter at {args.convert}: build the Linux build first")
    if not os.path.isfile(args.gdi_play):
        skip(f"no {args.gdi_play}: it is built by the Windows build (MinGW-w64)")
    if not os.access(wine, os.X_OK):
        skip(f"Wine is missing ({wine}): run scripts/setup.sh windows")

    listed = read_differences(args.differences)
    files = metafiles(args.corpora)
    work = tempfile.mkdtemp(prefix="metafile_vs_gdi.")
    try:
        rows = compare(args, files, listed, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    failures = report(rows)
    for name in sorted(set(listed) - set(files)):
        print(f"FAIL: {name} is listed in {os.path.basename(args.differences)} but missing")
        failures += 1
    print(f"{'FAIL' if failures else 'PASS'}: {failures} regressions")
    return 1 if failures else 0


def compare(args, files, listed, work):
    """One row per file: [name, size, score, verdict, reason]."""
    rows, jobs = {}, []
    for number, name in enumerate(files):
        png = os.path.join(work, f"{number}.png")
        size, message = convert(args.convert, os.path.join(args.corpora, name), png)
        rows[name] = [name, size, None, "", message]
        if size:
            jobs.append((os.path.join(args.corpora, name), size, os.path.join(work, f"{number}.ppm")))
    notes = gdi_play(args.gdi_play, jobs, work) if jobs else {}
    if args.save:
        os.makedirs(args.save, exist_ok=True)

    for number, name in enumerate(files):
        row = rows[name]
        kind, reason = listed.get(name, (None, ""))
        if not row[1]:
            refusal = "refused: " + row[4]
            if kind in ("refused", "defect"):
                row[3:] = ["refused" if kind == "refused" else "known", f"{reason} ({refusal})"]
            else:
                row[3:] = ["FAIL", refusal]
            continue
        ppm = os.path.join(work, f"{number}.ppm")
        note = notes[ppm]
        if not os.path.exists(ppm):
            # GDI under Wine crashing on a file is a fault of Wine's once it is listed so.
            row[3:] = ["wine", f"{reason} ({note})"] if kind == "wine" else ["FAIL", note]
            continue
        with Image.open(os.path.join(work, f"{number}.png")) as png, Image.open(ppm) as gdi:
            ours = Image.alpha_composite(Image.new("RGBA", png.size, "white"),
                                         png.convert("RGBA")).convert("RGB")
            theirs = gdi.convert("RGB")
        scale = min(1.0, SIDE / max(ours.size))
        size = (max(1, round(ours.width * scale)), max(1, round(ours.height * scale)))
        row[2] = ssim(reduced_grey(ours, size), reduced_grey(theirs, size))
        if args.save:
            flat = name.replace("/", "_").rsplit(".", 1)[0]
            side_by_side(ours, theirs, os.path.join(args.save, f"{flat}.png"))
            ours.save(os.path.join(args.save, f"{flat}.converter.png"))
            theirs.save(os.path.join(args.save, f"{flat}.gdi.png"))
        passes = row[2] >= THRESHOLD
        if kind is None:
            row[3:] = ["match", ""] if passes else ["FAIL", "below the threshold, not listed"]
        elif kind == "refused":
            row[3:] = ["FAIL", "listed as refused, but the converter draws it"]
        elif kind == "defect" and passes:
            row[3:] = ["FAIL", f"listed defect now reaches {THRESHOLD}: take it off the list"]
        elif passes:
            row[3:] = ["match", f"listed as {kind}, yet reaches {THRESHOLD}"]
        else:
            row[3:] = ["known" if kind == "defect" else kind, reason]
        if note:
            row[4] = f"{row[4]}; {note}" if row[4] else note
    return [rows[name] for name in files]


def report(rows):
    width = max(len(r[0]) for r in rows)
    print(f"{'file':<{width}}  {'size':>11}  {'score':>5}  {'verdict':<7}  reason")
    for name, size, score, verdict, reason in rows:
        size_text = f"{size[0]}x{size[1]}" if size else "-"
        score_text = f"{score:.3f}" if score is not None else "-"
        print(f"{name:<{width}}  {size_text:>11}  {score_text:>5}  {verdict:<7}  {reason}")
    counts = {}
    for row in rows:
        counts[row[3]] = counts.get(row[3], 0) + 1
    print(f"{len(rows)} metafiles, threshold {THRESHOLD}: " +
          ", ".join(f"{counts[v]} {v}" for v in sorted(counts)))
    return counts.get("FAIL", 0)


if __name__ == "__main__":
    sys.exit(main())
