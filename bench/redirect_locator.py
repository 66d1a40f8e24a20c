"""Prints the locator scan figures of bench/redirect.sh from Google Benchmark's JSON (the first argument)."""
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
names = {0: "File::CompressedCreate", 1: "tb::LowLevelFileApi::IsRegularFile"}
ok = True
print("locator scans over a 128 MB image (median of 5, GB/s = 1e9 bytes/s)")
for scan in ("stringSearch", "referenceSearch"):
    for arg, name in names.items():
        fast = runs[f"{scan}Fast/{arg}_median"]
        plain = runs[f"{scan}Plain/{arg}_median"]
        f, p = fast["bytes_per_second"] / 1e9, plain["bytes_per_second"] / 1e9
        good = f >= 8 and f >= 3 * p
        ok &= good
        print(f"  {scan:16} {name:36} fast {f:6.2f} GB/s  plain loop {p:5.2f} GB/s  x{f / p:4.1f}"
              f"  goal >= 8 GB/s and >= x3  {'met' if good else 'MISSED'}  ({fast.get('label', '')})")
print("all locator goals met" if ok else "some locator goals MISSED")
