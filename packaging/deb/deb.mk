# make package   the Debian package, dist/kodqr_<version>_amd64.deb, from a build of its own

DEB_BUILD := build-deb
# CPack's shlibdeps step, the PNG icons and the gzipped manual and changelog.
DEB_PACKAGES := dpkg-dev file librsvg2-bin gzip
TEST_PACKAGES += lintian appstream man-db debootstrap dpkg-dev file

.PHONY: package package-deps

package-deps:
	$(call install_missing,$(BUILD_PACKAGES) $(DEB_PACKAGES))

# Built with Debian's own hardening flags, as a package from Debian's archive is. dist/SHA256SUMS
# lists what dist/ holds, for a check of a download against a build of one's own.
package: package-deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKODQR_DEB=ON \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	cd dist && sha256sum $$(LC_ALL=C ls kodqr_*.deb kodqr-*.zip kodqr-*.msi 2>/dev/null) >.SHA256SUMS && mv .SHA256SUMS SHA256SUMS

# The package's checks in `make test` read the package this makes.
ifneq ($(SANITIZE),1)
test: package
endif
