# Velorn: the two commands a new machine needs are `make run` and `make test`.
BUILD   ?= build
GENERATOR ?= Ninja
CMAKE_FLAGS ?=
PREFIX  ?= $(HOME)/.local

# Where ccache is installed, every build here (main, sanitizers, fuzzers, Windows) goes
# through it, keyed on paths relative to the tree so that other clones hit the same cache.
ifneq ($(shell command -v ccache 2>/dev/null),)
export CMAKE_CXX_COMPILER_LAUNCHER ?= ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
endif

.PHONY: all deps configure build test run install uninstall deb test-deb asan tsan fuzz windows test-windows bench clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G $(GENERATOR) $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

# Builds only the programs the demo runs (the window, velorn-scan, velorn-sim).
run: configure
	cmake --build $(BUILD) --target demo
	@bash scripts/run-demo.sh $(BUILD)

# The programs stripped of their debug information, man pages, desktop entry, icon.
install: build
	cmake --install $(BUILD) --strip --prefix $(PREFIX)

# Removes what the last `make install` from $(BUILD) installed: the files listed in
# its install_manifest.txt, each by its own path; directories stay.
uninstall:
	@bash scripts/uninstall.sh $(BUILD)/install_manifest.txt

# The Debian packages velorn_<version>_<arch>.deb and velorn-scan_<version>_<arch>.deb in
# $(BUILD)-deb/dist: a build for /usr with Debian's hardening flags, staged and packed
# (packaging/deb/build-deb.sh), then checked by lintian.
DEB_BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb:
	@bash scripts/install-deps.sh deb
	cmake -S . -B $(BUILD)-deb -G $(GENERATOR) -DCMAKE_BUILD_TYPE=None \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_BUILDFLAGS) CXXFLAGS) $$($(DEB_BUILDFLAGS) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_BUILDFLAGS) LDFLAGS)" \
	  -DCMAKE_INSTALL_PREFIX=/usr -DVELORN_TESTS=OFF -DVELORN_BENCH=OFF -DVELORN_EXAMPLES=OFF \
	  -DVELORN_ZSH_COMPLETION_DIR=share/zsh/vendor-completions $(CMAKE_FLAGS)
	cmake --build $(BUILD)-deb
	bash packaging/deb/build-deb.sh $(BUILD)-deb $(BUILD)-deb/dist
	bash packaging/deb/lintian.sh $(BUILD)-deb/dist

# As root (CI): installs the packages with dpkg, checks what a user gets, removes and
# purges them and checks that nothing is left. Changes the system; skips when not root.
test-deb: deb
	bash packaging/deb/test-deb.sh $(BUILD)-deb/dist

# The non-GUI tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B $(BUILD)-asan -G $(GENERATOR) -DVELORN_GUI=OFF -DVELORN_BENCH=OFF \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
	cmake --build $(BUILD)-asan
	ctest --test-dir $(BUILD)-asan --output-on-failure -j2

# The non-GUI tests under ThreadSanitizer (parallel probing shares the comm layer).
tsan: deps
	cmake -S . -B $(BUILD)-tsan -G $(GENERATOR) -DVELORN_GUI=OFF -DVELORN_BENCH=OFF \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-fsanitize=thread"
	cmake --build $(BUILD)-tsan
	ctest --test-dir $(BUILD)-tsan --output-on-failure -j2

# Each libFuzzer target for FUZZ_SECONDS from the seed corpus in fuzz/corpus (clang, no Qt).
FUZZ_SECONDS ?= 30
fuzz:
	@bash scripts/install-deps.sh fuzz
	cmake -S . -B $(BUILD)-fuzz -G $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++ -DVELORN_FUZZ=ON \
	  -DVELORN_GUI=OFF -DVELORN_TESTS=OFF -DVELORN_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-fuzz --target fuzzers
	bash scripts/run-fuzz.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

# The window velorn.exe and velorn-scan.exe cross-built for Windows with mingw-w64, for
# 32-bit Windows in $(BUILD)-win32 and for 64-bit Windows in $(BUILD)-win, whose dist/ then
# holds the installer of both and a zip of each. Signed when a certificate is given
# (VELORN_SIGN_PKCS12 or VELORN_SIGN_CERT and VELORN_SIGN_KEY: scripts/sign-win.sh).
WIN_CMAKE = cmake -S . -G $(GENERATOR) -DVELORN_BENCH=OFF $(CMAKE_FLAGS)
WIN64_CMAKE = $(WIN_CMAKE) -B $(BUILD)-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DVELORN_WIN32_BUILD=$(abspath $(BUILD)-win32)
WIN32_CMAKE = $(WIN_CMAKE) -B $(BUILD)-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
windows:
	@bash scripts/install-deps.sh windows
	$(WIN32_CMAKE) -DVELORN_TESTS=OFF
	cmake --build $(BUILD)-win32
	$(WIN64_CMAKE) -DVELORN_TESTS=OFF
	cmake --build $(BUILD)-win

# The Windows builds' tests under Wine, against the Linux velorn-sim's instruments
# (tests/windows/README.md), on a virtual X display: the 64-bit build in a 64-bit Wine
# prefix, then the 32-bit build in a 32-bit one (its installer test runs the installer
# of $(BUILD)-win, which must choose the 32-bit exes there).
WIN_SESSION = xvfb-run -a -s "-screen 0 1024x768x24" bash tests/windows/run-wine.sh
test-windows: configure
	@bash scripts/install-deps.sh windows
	cmake --build $(BUILD) --target velorn-sim velorn-scan velorn_ser2net_rack
	$(WIN32_CMAKE) -DVELORN_TESTS=ON -DVELORN_LINUX_BUILD=$(abspath $(BUILD)) \
	  -DVELORN_WIN64_BUILD=$(abspath $(BUILD)-win)
	cmake --build $(BUILD)-win32
	$(WIN64_CMAKE) -DVELORN_TESTS=ON -DVELORN_LINUX_BUILD=$(abspath $(BUILD))
	cmake --build $(BUILD)-win
	$(WIN_SESSION) $(BUILD)-win $(BUILD)/sim/velorn-sim
	$(WIN_SESSION) $(BUILD)-win32 $(BUILD)/sim/velorn-sim

# Benchmark programs; they print figures.
bench: build
	cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-win $(BUILD)-win32 $(BUILD)-fuzz $(BUILD)-deb
