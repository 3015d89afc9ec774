# Quillory: `make run` and `make test` install what is missing, build and go.
SHELL := /bin/bash
BUILD ?= build
PREFIX ?= /usr/local
ARGS ?=
JOBS ?= $(shell nproc)

DEB_PACKAGES := build-essential cmake ninja-build pkg-config git \
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev \
  nlohmann-json3-dev libbrotli-dev libfmt-dev libcurl4-openssl-dev libsodium-dev libarchive-dev minisign openssl \
  libgtest-dev libgmock-dev libx11-dev \
  xvfb xauth webkit2gtk-driver dbus-x11 at-spi2-core trash-cli fd-find fonts-noto-cjk openbox x11-utils xclip xdotool imagemagick fonts-lmodern

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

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

frontend: deps-npm
	npx vite build

native: frontend
	cmake -S native -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

build: deps frontend native

run: build
	./$(BUILD)/bin/quillory $(ARGS)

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

install: build
	install -Dm755 $(BUILD)/bin/quillory $(DESTDIR)$(PREFIX)/bin/quillory
	install -Dm644 native/config/quillory.desktop $(DESTDIR)$(PREFIX)/share/applications/quillory.desktop
	install -Dm644 native/config/icons/32x32.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/32x32/apps/quillory.png
	install -Dm644 native/config/icons/128x128.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/128x128/apps/quillory.png
	install -Dm644 native/config/icons/128x128@2x.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/256x256/apps/quillory.png
	-if [ -z "$(DESTDIR)" ] && command -v update-desktop-database >/dev/null; then update-desktop-database -q $(PREFIX)/share/applications; fi
	-if [ -z "$(DESTDIR)" ] && command -v gtk-update-icon-cache >/dev/null; then gtk-update-icon-cache -q -t $(PREFIX)/share/icons/hicolor; fi

clean:
	rm -rf $(BUILD) dist
