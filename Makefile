# Quillory: `make run` and `make test` install what is missing, build and go.
SHELL := /bin/bash
BUILD ?= build
PREFIX ?= /usr/local
ARGS ?=
JOBS ?= $(shell nproc)

DEB_PACKAGES := build-essential cmake ninja-build pkg-config git \
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev \
  nlohmann-json3-dev libbrotli-dev libfontconfig-dev libfmt-dev libcurl4-openssl-dev libsodium-dev libarchive-dev minisign openssl \
  libgtest-dev libgmock-dev libx11-dev \
  ccache xvfb xauth webkit2gtk-driver dbus-x11 at-spi2-core trash-cli fd-find fonts-noto-cjk fonts-dejavu-core openbox x11-utils xclip xdotool imagemagick libmagickcore-6.q16-6-extra fonts-lmodern attr acl \
  locales ibus ibus-gtk3 weston

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# The compiler cache (ccache, in ~/.cache/ccache), shared by every checkout on the machine: paths
# are hashed relative to the checkout, so CI's fresh clone elsewhere hits what a developer's build
# compiled. Decided when cmake runs, since deps-deb may have only just installed it.
CCACHE_LAUNCHER = env;CCACHE_BASEDIR=$(CURDIR);CCACHE_NOHASHDIR=true;ccache
# Debian's hardening flags (dpkg-buildflags, bind-now included), for the package's build and the
# tests' alike: the package's build then differs in one file, and the cache serves it the rest.
BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
CMAKE_HARDENING = -DCMAKE_C_FLAGS="$$($(BUILDFLAGS) CFLAGS) $$($(BUILDFLAGS) CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CXXFLAGS) $$($(BUILDFLAGS) CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)"
CMAKE_CCACHE = $$(command -v ccache >/dev/null \
  && echo '-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE_LAUNCHER)' '-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE_LAUNCHER)' \
  || echo -UCMAKE_C_COMPILER_LAUNCHER -UCMAKE_CXX_COMPILER_LAUNCHER)

.PHONY: all deps deps-deb deps-node deps-npm build frontend native run test test-native test-frontend test-e2e install clean

all: build

deps: deps-deb deps-node deps-npm

# Node.js comes with the machine (with npm); Debian's own is installed only where none is.
deps-node:
	@command -v node >/dev/null && command -v npm >/dev/null || \
	  { $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends nodejs npm; }

# Installs only the Debian packages that are missing.
deps-deb:
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi

# npm ci only when the installed tree does not match package-lock.json (by content, not by
# time stamps, which a checkout or rebase changes). A node_modules that is a link to a shared
# install is left to its owner.
deps-npm:
	@want=$$(sha256sum package-lock.json | cut -d' ' -f1); \
	have=$$(cat node_modules/.quillory-lock-sha256 2>/dev/null); \
	if [ -L node_modules ]; then \
	  [ "$$want" = "$$have" ] || echo "node_modules is a link to a shared install: not reinstalling it"; \
	elif [ "$$want" != "$$have" ]; then \
	  npm ci --no-audit --no-fund && echo "$$want" > node_modules/.quillory-lock-sha256; \
	fi

# The frontend is built again only when one of its inputs is newer than the last build: the
# package and sanitizer targets each build on `build`, and a build that changed nothing would
# otherwise cost half a minute each time.
FRONTEND_INPUTS := $(shell find src vendor -type f 2>/dev/null) index.html styles.css vite.config.ts \
  tsconfig.json package.json package-lock.json native/qlr-proto/opens_as.json
frontend: dist/index.html
dist/index.html: $(FRONTEND_INPUTS) | deps-npm
	npx vite build || { rm -f $@; exit 1; }
	@touch $@

native: frontend
	cmake -S native -B $(BUILD) -G Ninja $(CMAKE_CCACHE) $(CMAKE_HARDENING)
	cmake --build $(BUILD) -j $(JOBS)

build: deps frontend native

run: build
	./$(BUILD)/bin/quillory $(ARGS)

# .ci/run runs the same stages one by one, to time each: keep the two lists alike.
test: build
	$(MAKE) test-native test-frontend test-e2e

# Native tests may start the real program: they get a display and a session bus of their own.
test-native:
	cd $(BUILD) && xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- ctest --output-on-failure -j $(JOBS)

test-frontend:
	npx vitest run

test-e2e:
	./e2e/run.sh $(BUILD)

# The frontend's layers, whose order .dependency-cruiser.cjs writes, and its types: an import that runs
# up a layer or round a circle fails with the two files it joins.
.PHONY: test-layers
test: test-layers
test-layers: deps-npm
	npx depcruise src --config .dependency-cruiser.cjs --output-type err
	npx tsc --noEmit -p tsconfig.json

# Installs what `make build` made, and builds and fetches nothing: the program stripped, its desktop
# entry, icons, manual page and the licence notices of the frontend's packages.
ICON_SIZES := 16 22 24 32 48 64 128
install:
	@for f in $(BUILD)/bin/quillory $(BUILD)/share/applications/quillory.desktop dist/third-party-notices.txt; do \
	  [ -f "$$f" ] || { echo "make install: $$f is missing: run make build first" >&2; exit 1; }; done
	install -Dm755 -s $(BUILD)/bin/quillory $(DESTDIR)$(PREFIX)/bin/quillory
	install -Dm644 $(BUILD)/share/applications/quillory.desktop $(DESTDIR)$(PREFIX)/share/applications/quillory.desktop
	for s in $(ICON_SIZES); do \
	  install -Dm644 native/config/icons/$${s}x$${s}.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/$${s}x$${s}/apps/quillory.png || exit 1; done
	install -Dm644 native/config/icons/128x128@2x.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/256x256/apps/quillory.png
	install -Dm644 native/config/icons/quillory.svg $(DESTDIR)$(PREFIX)/share/icons/hicolor/scalable/apps/quillory.svg
	gzip -9n < packaging/quillory.1 | install -Dm644 /dev/stdin $(DESTDIR)$(PREFIX)/share/man/man1/quillory.1.gz
	gzip -9n < dist/third-party-notices.txt | install -Dm644 /dev/stdin $(DESTDIR)$(PREFIX)/share/doc/quillory/third-party-notices.txt.gz
	-if [ -z "$(DESTDIR)" ] && command -v update-desktop-database >/dev/null; then update-desktop-database -q $(PREFIX)/share/applications; fi
	-if [ -z "$(DESTDIR)" ] && command -v gtk-update-icon-cache >/dev/null; then gtk-update-icon-cache -q -t $(PREFIX)/share/icons/hicolor; fi

clean:
	rm -rf $(BUILD) dist

# --- Packages: the Debian package and the signed update package --------------------------------
# Both are made from the tree `make install` lays under an empty prefix: the update package from
# this build's (build/package/stage), the Debian package from its own build's (build/package/deb-stage).
DEB_PACKAGES += dpkg-dev lintian appstream desktop-file-utils binutils xz-utils
VERSION := $(shell sed -n 's/^  "version": "\([^"]*\)",$$/\1/p' native/config/quillory.conf.json)
PACKAGE_DIR ?= $(BUILD)/package
MINISIGN_KEY ?=
# Where the update package is served from; the manifest names it there.
UPDATE_URL ?= https://releases.quillory.invalid/vantor/quillory/releases/download/v$(VERSION)

.PHONY: package-stage deb update-package test-package test-deb test-deb-install test-update-package
test: test-package

package-stage: frontend native
	rm -rf $(PACKAGE_DIR)/stage
	$(MAKE) install DESTDIR=$(abspath $(PACKAGE_DIR))/stage PREFIX=

# The Debian package's program comes from a build of its own without in-place updates: the
# package manager updates it.
DEB_BUILD ?= build-deb
.PHONY: deb-native
deb-native: frontend
	cmake -S native -B $(DEB_BUILD) -G Ninja $(CMAKE_CCACHE) $(CMAKE_HARDENING) -DQUILLORY_IN_PLACE_UPDATES=OFF
	cmake --build $(DEB_BUILD) -j $(JOBS) --target quillory desktop_entry

deb: deb-native
	rm -rf $(PACKAGE_DIR)/deb-stage
	$(MAKE) install BUILD=$(DEB_BUILD) DESTDIR=$(abspath $(PACKAGE_DIR))/deb-stage PREFIX=
	packaging/make-deb.sh $(PACKAGE_DIR)/deb-stage $(PACKAGE_DIR) $(VERSION)

# The key is checked before anything is built, so a wrong path leaves nothing behind.
update-package:
	@if [ -n "$(MINISIGN_KEY)" ] && ! [ -f "$(MINISIGN_KEY)" -a -r "$(MINISIGN_KEY)" ]; then \
	  echo "make update-package: MINISIGN_KEY=$(MINISIGN_KEY) is not a readable minisign secret key file" >&2; exit 1; fi
	$(MAKE) package-stage
	packaging/update-package.sh $(PACKAGE_DIR)/stage $(PACKAGE_DIR) $(VERSION) $(UPDATE_URL) $(MINISIGN_KEY)

# lintian, the file list, the metainfo, the desktop entry, icons, manual page and notices, and the
# update commands of the package's build beside this build's; as root also an install with
# apt-get, a run of the installed program and a removal (CI runs as root).
test-deb: deb native
	cmake --build $(DEB_BUILD) -j $(JOBS) --target quillory-invoke
	packaging/check-deb.sh $(PACKAGE_DIR)/quillory_$(VERSION)_amd64.deb $$([ "$$(id -u)" = 0 ] && echo --install) \
	  --runner=$(DEB_BUILD)/bin/quillory-invoke --control=$(BUILD)/bin/quillory-invoke

# The staged tree packed and signed by update-package.sh with a throw-away key, served over
# loopback HTTPS and installed by this build's updater; one changed byte is refused.
test-update-package: package-stage
	cmake --build $(BUILD) -j $(JOBS) --target quillory_package_tests
	QUILLORY_PACKAGE_STAGE=$(abspath $(PACKAGE_DIR))/stage $(BUILD)/bin/quillory_package_tests

test-package: test-deb test-update-package

# --- Sanitizer builds ----------------------------------------------------------------------------
# The native suite under AddressSanitizer + UndefinedBehaviorSanitizer (CI runs it after
# `make test`) or ThreadSanitizer (by hand), each built in a folder of its own and run as
# test-native runs it; the sanitizers' logs decide, not the exit statuses.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan

.PHONY: test-asan test-tsan

test-asan: deps frontend
	cmake -S native -B $(ASAN_BUILD) -G Ninja $(CMAKE_CCACHE) -DQUILLORY_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	native/tools/sanitized_tests.sh $(ASAN_BUILD) asan $(JOBS)

test-tsan: deps frontend
	cmake -S native -B $(TSAN_BUILD) -G Ninja $(CMAKE_CCACHE) -DQUILLORY_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	native/tools/sanitized_tests.sh $(TSAN_BUILD) tsan $(JOBS)
