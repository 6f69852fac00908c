# make run    installs what the build needs, builds and starts the window
# make test   the same set-up, then every test (SANITIZE=1: under ASan and UBSan)
# make bench  the benchmarks, one table
# make install PREFIX=...   through sudo where the user may not write PREFIX

BUILD_PACKAGES := cmake make g++ pkgconf qt6-base-dev libqrencode-dev libgif-dev libxcb1-dev fonts-dejavu-core
TEST_PACKAGES := libzxing-dev shellcheck clang-format-19 zbar-tools imagemagick xvfb xauth xdotool xclip x11-utils libxrandr-dev desktop-file-utils librsvg2-bin \
                 openbox dbus at-spi2-core python3-pyatspi fuse2fs e2fsprogs giflib-tools nodejs npm \
                 sway xwayland qt6-wayland wtype wl-clipboard grim gnome-shell libglib2.0-bin kwin-wayland kwin-style-breeze libwayland-dev \
                 python3-pytest python3-xlib python3-pil python3-numpy
BENCH_PACKAGES := gifsicle

ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CONFIG := -DKODQR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD ?= build
CONFIG := -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
PREFIX ?= /usr/local
JOBS := $(shell nproc 2>/dev/null || echo 2)
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

# Installs, with apt-get, those of the named Debian packages that are missing. One that an
# installed package provides counts as there (a nodejs from elsewhere may bring its own npm).
define install_missing
	@provided=$$(dpkg-query -W -f='$${db:Status-Abbrev} $${Provides}\n' 2>/dev/null | sed -n 's/^ii *//p' | \
	    tr ',' '\n' | sed 's/^ *//; s/ .*//'); \
	missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || \
	    printf '%s\n' $$provided | grep -qx "$$p" || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) apt-get update -q -o DPkg::Lock::Timeout=600 && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends $$missing; \
	fi
endef

.PHONY: run test bench install build deps test-deps bench-deps

deps:
	$(call install_missing,$(BUILD_PACKAGES))

test-deps:
	$(call install_missing,$(BUILD_PACKAGES) $(TEST_PACKAGES))

bench-deps:
	$(call install_missing,$(BUILD_PACKAGES) $(TEST_PACKAGES) $(BENCH_PACKAGES))

build: deps
	cmake -S . -B $(BUILD) $(CONFIG) -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j $(JOBS) --target kodqr

run: build
	./$(BUILD)/kodqr

test: test-deps
	cmake -S . -B $(BUILD) $(CONFIG) -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: bench-deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKODQR_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	./build-bench/bench/kodqr_bench

# Built as the user; installed as the user where the user may write PREFIX (~/.local), else
# through sudo. cmake --install writes its list of what it installed into the build, which must
# stay the user's.
install: build
	@dir='$(PREFIX)'; while [ ! -e "$$dir" ]; do dir=$$(dirname "$$dir"); done; \
	if [ -w "$$dir" ]; then as=; else as='$(SUDO)'; fi; \
	echo "$${as:+$$as }cmake --install $(BUILD) --prefix '$(PREFIX)'"; \
	$$as cmake --install $(BUILD) --prefix '$(PREFIX)' && \
	if [ -n "$$as" ]; then $$as chown "$$(id -u):$$(id -g)" $(BUILD)/install_manifest.txt; fi

# The Debian package and the Windows build add their own targets.
include $(wildcard packaging/*/*.mk)
