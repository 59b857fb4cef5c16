# Quick start: `make run` starts the daemon in the foreground on var/,
# `make test` builds with the sanitizers and runs every test.
JOBS ?= $(shell nproc)
# Most tests wait on a daemon, a peer or a timer rather than compute, so
# ctest runs three per core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 )))
CMAKE_GEN = -G Ninja

.PHONY: run build test tsan bench fuzz fuzz-smoke deps clean

deps:
	@scripts/install-deps.sh

build/release/build.ninja:
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELSRVD_TESTS=OFF

build: deps build/release/build.ninja
	cmake --build build/release --target telsrvd dictionary voice -j $(JOBS)

run: build
	mkdir -p var
	cp build/release/telsrvd.dat var/telsrvd.dat
	scripts/make-certs.sh var
	scripts/make-prompts.sh var
	@test -e var/pbx.xml || echo "First start: the administrator's password will be in $(CURDIR)/var/admin-password.txt"
	cd var && ../build/release/telsrvd --no-daemon

build/test/build.ninja:
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTELSRVD_SANITIZE=ON

# ctest runs in a network namespace that holds only loopback
# (scripts/loopback-only.sh), so no test reaches another host.
test: deps build/test/build.ninja
	cmake --build build/test -j $(JOBS)
	scripts/check-layers.sh . build/test
	cd build/test && ../../scripts/loopback-only.sh ctest --output-on-failure -j $(TEST_JOBS)

# The threaded tests under ThreadSanitizer (not part of CI).
build/tsan/build.ninja:
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTELSRVD_TSAN=ON

tsan: deps build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=suppressions=$(CURDIR)/tsan.supp ctest --output-on-failure -j $(JOBS) -R 'runtime/|core/str_test|core/pool_test|crypto/aes_test|media/audio/audio_worker_test|media/g729a/g729a_threads_test|media/port/conference_threads_test'

build/bench/build.ninja:
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTELSRVD_TESTS=OFF -DTELSRVD_BENCH=ON

bench: deps build/bench/build.ninja
	@command -v kamailio >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq kamailio
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/*_bench build/bench/*_bench_sysalloc; do echo "== $$b"; $$b; done

# libFuzzer targets under fuzz/ (needs clang); run one with
# build/fuzz/<name>_fuzz -max_total_time=60
build/fuzz/build.ninja:
	@command -v clang++ >/dev/null || apt-get install -y -qq clang
	CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTELSRVD_TESTS=OFF -DTELSRVD_FUZZ=ON

fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS (60) each, seeded from fuzz/corpus/<name>
# where there is one; new inputs go to a scratch folder, crashes to
# build/fuzz/artifacts/. Not part of "make test"; run before a release.
FUZZ_SECONDS ?= 60
fuzz-smoke: fuzz
	@mkdir -p build/fuzz/artifacts; failed=""; \
	for f in build/fuzz/*_fuzz; do \
		n=$$(basename $$f _fuzz); scratch=build/fuzz/smoke/$$n; rm -rf $$scratch; mkdir -p $$scratch; \
		seed=""; [ -d fuzz/corpus/$$n ] && seed=fuzz/corpus/$$n; \
		echo "== $$n"; \
		$$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/$$n- \
			$$scratch $$seed > build/fuzz/smoke/$$n.log 2>&1 || { failed="$$failed $$n"; tail -20 build/fuzz/smoke/$$n.log; }; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz-smoke: failed:$$failed"; exit 1; fi; echo "fuzz-smoke: all targets ran clean"

clean:
	rm -rf build
