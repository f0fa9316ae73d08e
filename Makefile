# The two commands of the quick start: `make run` and `make test`.
# Each installs what is missing and builds first.

BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
WERROR     ?= $(if $(CI),ON,OFF)
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
OFFLINE    ?=

.PHONY: all deps build run test package sanitize asan tsan fuzz bench format clean FORCE

all: build

deps:
	@scripts/install-deps.sh

# The settings a build folder is configured with. They are kept in a file that
# changes only when they do; a change configures the folder afresh (--fresh
# drops the cached values), so CI=true, another BUILD_TYPE or CMAKE_ARGS take
# effect on an existing folder instead of being silently ignored.
SETTINGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVORQUEL_WERROR=$(WERROR) $(CMAKE_ARGS)

$(BUILD)/make-settings: FORCE
	@mkdir -p $(BUILD)
	@echo '$(SETTINGS)' | cmp -s - $@ || echo '$(SETTINGS)' > $@

$(BUILD)/make-configured: $(BUILD)/make-settings
	cmake $(if $(wildcard $(BUILD)/CMakeCache.txt),--fresh) -S . -B $(BUILD) $(SETTINGS)
	@touch $@

build: deps $(BUILD)/make-configured
	cmake --build $(BUILD) -j $(JOBS)

# The window starts its own check service, which asks the registries.
# OFFLINE=1: the service answers from the bundled sample registry instead.
# LIVE=1 is accepted and changes nothing: asking the registries is the default.
# A set VORQUEL_CHECK_HOST=HOST:PORT points the window at that service instead.
run: build
	$(if $(filter-out 0,$(OFFLINE)),VORQUEL_OFFLINE=1) $(BUILD)/bin/vorquel

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The Debian package vorquel_VERSION_amd64.deb, built for /usr in build-package/
# without tests or benchmarks.
package: deps
	cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVORQUEL_TESTS=OFF -DVORQUEL_BENCH=OFF -DVORQUEL_WERROR=$(WERROR)
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB
	@ls build-package/vorquel_*.deb

# Non-GUI tests under AddressSanitizer+UBSan, and the threaded client under ThreadSanitizer.
asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORQUEL_GUI=OFF -DVORQUEL_BENCH=OFF \
	  -DVORQUEL_WERROR=$(WERROR) -DVORQUEL_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE no-asan

tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORQUEL_GUI=OFF -DVORQUEL_BENCH=OFF \
	  -DVORQUEL_WERROR=$(WERROR) -DVORQUEL_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L threaded

sanitize: asan tsan

# A short libFuzzer run over the URL parts, the text operations, the form and page
# round trip, the WHOIS wording reader, the RDAP answer reader and the DNS referral
# reader.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORQUEL_GUI=OFF \
	  -DVORQUEL_BENCH=OFF -DVORQUEL_FUZZ=ON -DVORQUEL_WERROR=$(WERROR)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_url fuzz_text fuzz_roundtrip fuzz_whois_wording fuzz_rdap \
	  fuzz_dns_referral
	build-fuzz/bin/fuzz_url -max_total_time=15 -timeout=5
	build-fuzz/bin/fuzz_text -max_total_time=15 -timeout=5
	build-fuzz/bin/fuzz_roundtrip -max_total_time=15 -timeout=5
	build-fuzz/bin/fuzz_whois_wording -max_total_time=15 -timeout=5
	build-fuzz/bin/fuzz_rdap -max_total_time=15 -timeout=5
	build-fuzz/bin/fuzz_dns_referral -max_total_time=15 -timeout=5

bench: build
	@scripts/bench.sh $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz build-package
