# The targets behind the README's set-up commands (./run demo, ./run test,
# which first install make itself):
#   make demo   installs what is missing, builds, and runs the demo contest
#   make test   installs what is missing, builds, and runs every test
# and the sanitizer run that CI adds:
#   make test-asan
# The Windows build, cross-compiled with MinGW-w64 and tested under Wine:
#   make windows        build-windows/talvik-windows.zip (64-bit); with
#                       SIGN_CERT=FILE.p12 SIGN_PASSWORD_FILE=FILE its
#                       programs signed with that certificate
#   make windows WINDOWS_ARCH=i686
#                       build-windows-i686/talvik-windows-x86.zip, the 32-bit
#                       build that ships (it runs on 32- and 64-bit Windows)
#   make test-windows   the test programs under Wine, the demo, and the
#                       files of the two builds read by each other
#                       (WINDOWS_ARCH=i686 for the 32-bit build)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
WINDOWS_ARCH ?= x86_64
ifeq ($(WINDOWS_ARCH),x86_64)
WINDOWS_BUILD ?= build-windows
else
WINDOWS_BUILD ?= build-windows-$(WINDOWS_ARCH)
endif
CMAKE_FLAGS ?=
# An organiser's code-signing certificate (a PKCS#12 file) and a file that
# holds its password: make windows then signs the three programs in the zip
# (scripts/sign-windows.sh). Without them the programs are not signed.
SIGN_CERT ?=
SIGN_PASSWORD_FILE ?=

.PHONY: deps build demo test test-asan format format-check fuzz fuzz-smoke soak bench clean windows test-windows

deps:
	@./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DTALVIK_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@./scripts/run-demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DTALVIK_WERROR=ON -DTALVIK_SANITIZE=ON -DTALVIK_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTALVIK_FUZZ=ON -DTALVIK_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

# Every fuzz target for FUZZ_SECONDS on its seed corpus, as many at once as
# there are cores; fails on any crash, leak, timeout or out-of-memory.
# FUZZ_SKIP in the environment names targets to leave out.
FUZZ_SECONDS ?= 30
fuzz-smoke: fuzz
	@./scripts/fuzz-run.sh build-fuzz $(FUZZ_SECONDS) $(JOBS)

# The demo contest under Xvfb with random input for SOAK_SECONDS; fails when
# memory grows after warm-up or anything is logged as an error. Not in CI.
SOAK_SECONDS ?= 300
soak: build
	@./scripts/soak.sh $(BUILD) $(SOAK_SECONDS)

windows:
	@./scripts/install-deps.sh --windows
	@prefix=$$(./scripts/build-mingw-deps.sh $(WINDOWS_ARCH)) && \
	  cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$(WINDOWS_ARCH).cmake \
	  -DTALVIK_MINGW_PREFIX="$$prefix" -DTALVIK_WERROR=ON -DTALVIK_BENCH=OFF \
	  -DTALVIK_SIGN_CERT="$(abspath $(SIGN_CERT))" -DTALVIK_SIGN_PASSWORD_FILE="$(abspath $(SIGN_PASSWORD_FILE))" \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target windows_zip
	@ls $(WINDOWS_BUILD)/talvik-windows*.zip

test-windows: windows build
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@./scripts/run-windows-tests.sh $(WINDOWS_BUILD) $(BUILD) $(WINDOWS_ARCH)

bench: build
	@./scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz $(WINDOWS_BUILD) build-windows build-windows-i686

# The C++ files as .clang-format has them: format-check (in CI) fails on any
# difference, format rewrites them.
format-check: deps
	@./scripts/check-format.sh

format: deps
	@./scripts/check-format.sh --fix
