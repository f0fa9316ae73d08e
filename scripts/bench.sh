#!/usr/bin/env bash
# Runs the benchmark programs of a build directory and prints their figures.
#   scripts/bench.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bin="$build/bin"

echo "== timed HTTP client: loopback requests beside curl =="
"$bin/timed_request_bench"

echo "== check service: 32 concurrent clients on loopback =="
"$bin/checkd_load" --seconds 5 --clients 32

echo "== live mode: scripted WHOIS servers on loopback =="
VORQUEL_BIN_DIR="$bin" "$bin/live_bench" --delay-ms 200 --names 1000

echo "== DNS layer alone: blocking checks from the engine's 16 threads, asynchronous lookups, the engine with DNS only; on the loopback registry world's TLD servers (10-40 ms late) =="
"$bin/dns_bench" --names 10000

echo "== search: dictionary runs against the local service beside curl; loading a large dictionary =="
VORQUEL_BIN_DIR="$bin" "$bin/search_bench" --names 10000 --load-lines 1000000

echo "== command line: a word list through vorquel-check beside the service's page, one form at a time, on a loopback registry world =="
VORQUEL_BIN_DIR="$bin" "$bin/cli_bench" --names 10000 --budget-s 80

echo "== check service: a crowd of slow-drip clients beside no crowd =="
VORQUEL_BIN_DIR="$bin" "$bin/checkd_drip"

echo "== availability engine: DNS, then RDAP, WHOIS fallback beside RDAP alone and WHOIS alone, on a loopback registry world =="
"$bin/engine_bench" --names 10000 --budget-s 60
