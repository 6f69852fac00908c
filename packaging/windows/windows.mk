# make windows       cross-builds kodqr.exe and makes dist/kodqr-VERSION-windows-x64.zip and .msi
# make test-windows  runs the zip's program and the installed one under Wine, in Xvfb

WINDOWS_BUILD := build-windows
WINDOWS_DIST := dist
WINDOWS_CACHE := $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/kodqr/windows
WINDOWS_PACKAGES := cmake ninja-build pkgconf dpkg-dev xz-utils bzip2 g++-mingw-w64-x86-64-posix \
	qt6-base-dev qt6-base-dev-tools librsvg2-bin icoutils zip wixl python3
WINDOWS_TEST_PACKAGES := wine64 fonts-wine xvfb xdotool xclip zbar-tools g++ libx11-dev \
	python3-pytest python3-xlib python3-pil python3-numpy

.PHONY: windows test-windows windows-deps print-windows-cache

# What both need, installed at once (for a CI that starts the Qt build early).
windows-deps:
	$(call install_missing,$(WINDOWS_PACKAGES) $(WINDOWS_TEST_PACKAGES))

print-windows-cache:
	@echo "$(WINDOWS_CACHE)"

windows:
	$(call install_missing,$(WINDOWS_PACKAGES))
	prefix=$$(packaging/windows/deps.sh "$(WINDOWS_CACHE)") && \
	if ! grep -qsx "KODQR_WINDOWS_PREFIX:[A-Z]*=$$prefix" $(WINDOWS_BUILD)/CMakeCache.txt; then rm -rf $(WINDOWS_BUILD); fi && \
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/packaging/windows/toolchain.cmake \
	      -DKODQR_WINDOWS_PREFIX="$$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF && \
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target kodqr && \
	packaging/windows/package.sh $(WINDOWS_BUILD) "$$prefix" $(WINDOWS_DIST)

test-windows: windows
	$(call install_missing,$(WINDOWS_TEST_PACKAGES))
	g++ -O2 -o $(WINDOWS_BUILD)/close_window tests/close_window.cpp -lX11
	version=$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(WINDOWS_BUILD)/CMakeCache.txt) && \
	KODQR_ZIP=$(WINDOWS_DIST)/kodqr-$$version-windows-x64.zip KODQR_MSI=$(WINDOWS_DIST)/kodqr-$$version-windows-x64.msi \
	KODQR_CLOSE_WINDOW=$(WINDOWS_BUILD)/close_window \
	    /usr/bin/python3 -B -m pytest -q -p no:cacheprovider -rP --tb=short tests/e2e/test_windows.py
