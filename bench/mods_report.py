"""Prints the figures of bench/mods.sh from the Google Benchmark JSON files in the folder given."""
import json, sys, pathlib
out = pathlib.Path(sys.argv[1])

def load(name):
    runs = {}
    for b in json.loads((out / name).read_text())["benchmarks"]:
        if b.get("aggregate_name", "median") != "median":
            continue
        key = b.get("run_name", b["name"])
        runs[key] = b
    return runs

def ns(b):
    # CPU time where one thread does all the work, so that other load on the machine does not count; wall
    # time where threads or a child process (unzip) share the work.
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return (b["real_time"] if "real_time" in b["name"] else b["cpu_time"]) * scale

idx, reb, imp = load("index.json"), load("rebuild.json"), load("import.json")
lst = load("mod_list.json")
chase = ns(idx["BM_PointerChase64MB"])
rows = []
def row(what, value, baseline, goal, ok):
    rows.append((what, value, baseline, goal, "ok" if ok else "MISSED"))

miss, hit, hot = (ns(idx[n]) for n in ("BM_LookupMiss", "BM_LookupHit", "BM_LookupHot"))
bmiss, bhit, bhot = (ns(idx[n]) for n in ("BM_BaselineMiss", "BM_BaselineHit", "BM_BaselineHot"))
row("lookup, key no mod provides", f"{miss:.1f} ns", f"baseline {bmiss:.1f} ns", "<= 40 ns", miss <= 40)
row("lookup, key a mod provides", f"{hit:.1f} ns", f"memory access {chase:.1f} ns", f"<= {1.3 * chase:.1f} ns",
    hit <= 1.3 * chase)
row("  same, against the baseline", f"{bhit / hit:.2f}x faster", f"baseline {bhit:.1f} ns", ">= 2x", bhit / hit >= 2)
row("lookup, a few hundred keys again and again", f"{hot:.1f} ns", f"baseline {bhot:.1f} ns", "<= 40 ns", hot <= 40)
allocs = max(idx[n]["allocs_per_call"] for n in ("BM_LookupMiss", "BM_LookupHit", "BM_LookupHot"))
row("heap allocations per lookup", f"{allocs:g}", "-", "0", allocs == 0)
def while_rebuilding(threads):
    return next(b for n, b in idx.items() if n.startswith("BM_LookupHitWhileRebuilding/") and
                n.endswith(f"threads:{threads}"))
one, two = ns(while_rebuilding(1)), ns(while_rebuilding(2))
row("two threads while rebuilding, throughput", f"{one / two:.2f}x one thread", f"one thread {one:.1f} ns/lookup",
    ">= 1.8x", one / two >= 1.8)
row("index memory", f"{idx['BM_IndexMemory/iterations:1']['bytes_per_file']:.0f} B/file",
    f"path alone {idx['BM_IndexMemory/iterations:1']['path_bytes_per_file']:.0f} B", "report", True)

listing, rebuild, plain = (ns(reb[n]) / 1e6 for n in ("BM_BareListing", "BM_RebuildIndex", "BM_StraightforwardBuild"))
row("rebuild, 100 mods x 1,000 files", f"{rebuild:.1f} ms", f"bare listing {listing:.1f} ms",
    f"<= {1.5 * listing:.1f} ms (1.5x)", rebuild <= 1.5 * listing)
bare = ns(reb["BM_RebuildIndexWithoutConflicts"]) / 1e6
row("  conflict counts (included above)", f"+{(rebuild / bare - 1) * 100:.1f}%",
    f"rebuild without them {bare:.1f} ms", "<= +10%", rebuild <= 1.1 * bare)
row("  straightforward std::filesystem build", f"{plain:.1f} ms", f"{plain / listing:.2f}x listing", "reference", True)
row("  index memory after rebuild", f"{reb['BM_RebuildIndex']['bytes_per_file']:.0f} B/file", "-", "report", True)

stale = {n: ns(lst[f"BM_ReloadDroppingStaleNames/{n}/iterations:3"]) / 1e6 for n in (25000, 50000, 100000)}
row("reload dropping 100,000 stale saved names", f"{stale[100000]:.0f} ms",
    f"25k {stale[25000]:.0f} ms, 50k {stale[50000]:.0f} ms", "<= 250 ms, linear", stale[100000] <= 250)

mine, unzip = ns(imp["BM_ImportArchive/iterations:5/real_time"]) / 1e6, ns(imp["BM_UnzipBaseline/iterations:5/real_time"]) / 1e6
row(f"import {imp['BM_ImportArchive/iterations:5/real_time']['MB']:.0f} MB, 5,000 files", f"{mine:.0f} ms",
    f"unzip -o {unzip:.0f} ms", f"<= {1.2 * unzip:.0f} ms (1.2x)", mine <= 1.2 * unzip)

seven, seven_x = (ns(imp[f"{n}/iterations:5/real_time"]) / 1e6 for n in ("BM_Import7z", "BM_SevenZipBaseline"))
row(f"import the same content as .7z ({imp['BM_Import7z/iterations:5/real_time']['MB']:.0f} MB)", f"{seven:.0f} ms",
    f"7zz x {seven_x:.0f} ms", f"<= {1.2 * seven_x:.0f} ms (1.2x)", seven <= 1.2 * seven_x)

solid, damaged = (ns(imp[f"{n}/iterations:3/real_time"]) / 1e6 for n in ("BM_ImportSolid7zIntact", "BM_ImportSolid7zDamaged"))
row(f"import a solid .7z ({imp['BM_ImportSolid7zIntact/iterations:3/real_time']['MB']:.0f} MB) damaged at 30 %",
    f"{damaged:.0f} ms", f"intact {solid:.0f} ms", f"<= {1.5 * solid:.0f} ms (1.5x)", damaged <= 1.5 * solid)

for arg, what in ((0, "a 77 KB-class .7z with a 1536 MiB LZMA dictionary"), (1, "the fuzzer's 90-byte .7z asking for 18 GB"),
                  (2, "a .7z with a 4 GiB LZMA dictionary"), (3, "a .7z header declaring 100 million folders")):
    b = imp[f"BM_ImportAsksForTooMuchMemory/{arg}/iterations:3"]
    row(f"memory while importing {what}",
        f"libraries {b['libraries_peak_MiB']:.1f} MiB, process peak +{b['process_peak_growth_MiB']:.0f} MiB",
        f"asked for {b['refused_MiB']:.0f} MiB", f"<= {b['limit_MiB']:.0f} MiB",
        b["libraries_peak_MiB"] <= b["limit_MiB"] and b["process_peak_growth_MiB"] <= b["limit_MiB"])

width = [max(len(str(r[i])) for r in rows) for i in range(5)]
for r in rows:
    print("  ".join(str(c).ljust(w) for c, w in zip(r, width)))
