# make package   the Debian package, dist/kodqr_<version>_amd64.deb, from a build of its own

DEB_BUILD := build-deb
# CPack's shlibdeps step, the PNG icons and the gzipped manual and changelog.
DEB_PACKAGES := dpkg-dev file librsvg2-bin gzip
TEST_PACKAGES += lintian appstream man-db debootstrap dpkg-dev file

.PHONY: package package-deps

package-deps:
	$(call install_missing,$(BUILD_PACKAGES) $(DEB_PACKAGES))

package: package-deps
	packaging/deb/package.sh . $(DEB_BUILD) $(JOBS)

# The package's checks in `make test` make it again first, which then builds nothing: made before
# them, its build does not share the machine with the tests that wait on windows.
ifneq ($(SANITIZE),1)
test: package
endif
