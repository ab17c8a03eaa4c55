# One entry point for building, running and testing Pelimo. `scripts/run` and `scripts/test`
# install what is missing first and then call `make run` / `make test`.

SHELL := /bin/bash
.SHELLFLAGS := -eo pipefail -c

# The local service the run command starts, and the origin the UI is built against for it.
RUN_PORT ?= 8787
RUN_ORIGIN ?= http://127.0.0.1:$(RUN_PORT)
# Tests use their own port so that they never talk to a service a developer left running.
TEST_PORT ?= 17801
TEST_ORIGIN := http://127.0.0.1:$(TEST_PORT)

LOGS := build/test-logs
# Node's test runner: a test that runs past TEST_TIMEOUT_MS fails, and every file goes through the
# watchdog, which fails a file that runs past its limit or does not exit after its last test, and
# names what it left open (PELIMO_TEST_FILE_TIMEOUT_MS, PELIMO_TEST_EXIT_TIMEOUT_MS).
TEST_TIMEOUT_MS ?= 120000
NODE_TEST := node --import tsx --import ./e2e/support/watchdog.ts --test --test-concurrency=1 --test-timeout=$(TEST_TIMEOUT_MS) --test-reporter=spec
# The desktop shell's CMake build tree.
SHELL_BUILD := build/shell

.PHONY: bootstrap ui ui-for-tests run test typecheck test-unit test-service test-e2e summary clean bench shell shell-for-tests test-shell test-desktop bench-desktop bench-desktop-inbox bench-reader bench-reader-desktop tidy bench-service-imap bench-service-console package package-desktop package-service package-check release test-packages

bootstrap:
	scripts/bootstrap

ui:
	VITE_PELIMO_SERVICE_ORIGIN=$(RUN_ORIGIN) npm run --silent build:ui

ui-for-tests:
	VITE_PELIMO_SERVICE_ORIGIN=$(TEST_ORIGIN) npm run --silent build:ui

# With a display the desktop shell opens against the local service; without one the UI is served
# to a browser.
run: ui
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then $(call build-shell,$(RUN_ORIGIN),$(PELIMO_UPDATE_PUBKEY)); fi
	PELIMO_PORT=$(RUN_PORT) scripts/start-demo

typecheck:
	npm run --silent typecheck
	@echo "typecheck: vue-tsc and tsc passed"

test-unit:
	@mkdir -p $(LOGS)
	npx vitest run --config ui/vite.config.ts --passWithNoTests --testTimeout=30000 --hookTimeout=30000 2>&1 | tee $(LOGS)/unit.log

# Contract tests: each file starts its own service on a free port.
# The contract suite runs against the stand-in, then against the real service over a test Dovecot
# (what only the stand-in can do is skipped there, saying why); then the real service's own tests.
REAL_CONTRACT_FILES := $(sort $(wildcard contract/tests/*.test.ts))
test-service:
	@mkdir -p $(LOGS)
	{ $(NODE_TEST) $$(find contract devservice/tests -name '*.test.ts' | sort) && \
	  PELIMO_CONTRACT_TARGET=service/tests/target.ts $(NODE_TEST) $(REAL_CONTRACT_FILES) && \
	  $(NODE_TEST) $$(find service/tests -name '*.test.ts' | sort); } 2>&1 | tee $(LOGS)/service.log

test-e2e: ui-for-tests
	@mkdir -p $(LOGS)
	PELIMO_TEST_PORT=$(TEST_PORT) $(NODE_TEST) $$(find e2e -name '*.test.ts' -not -path '*/node_modules/*' -not -path 'e2e/desktop/*' -not -path 'e2e/packages/*' | sort) 2>&1 | tee $(LOGS)/e2e.log

# The shell embeds whichever UI build is in ui/dist: the run's or the tests'. Its updater asks the
# same origin; only the tests' build trusts the test update key (tests/data/minisign/test.pub), and
# only a release build is given the release key (PELIMO_UPDATE_PUBKEY).
PELIMO_UPDATE_PUBKEY ?=
TEST_UPDATE_PUBKEY := $(shell base64 -w0 tests/data/minisign/test.pub)
build-shell = cmake -S . -B $(SHELL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELIMO_SERVICE_ORIGIN=$(1) -DPELIMO_UPDATE_PUBKEY=$(2) >/dev/null && cmake --build $(SHELL_BUILD)

shell: ui
	$(call build-shell,$(RUN_ORIGIN),$(PELIMO_UPDATE_PUBKEY))

shell-for-tests: ui-for-tests
	$(call build-shell,$(TEST_ORIGIN),$(TEST_UPDATE_PUBKEY))

# Formatting, the warnings-as-errors build, then the GoogleTest units through CTest.
test-shell:
	@mkdir -p $(LOGS)
	{ clang-format --dry-run --Werror $$(find src native tools tests -name '*.cpp' -o -name '*.hpp') && \
	  $(MAKE) --no-print-directory shell-for-tests && \
	  ctest --test-dir $(SHELL_BUILD) --output-on-failure; } 2>&1 | tee $(LOGS)/shell.log

# Static analysis of the shell's sources (minutes: every file parses the GTK and WebKit headers).
tidy: shell-for-tests
	clang-tidy -p $(SHELL_BUILD) --quiet $$(find src native tools bench -name '*.cpp')

# The real executable on a private X display, one private session bus per application.
test-desktop: shell-for-tests
	@mkdir -p $(LOGS)
	PELIMO_TEST_PORT=$(TEST_PORT) xvfb-run -a dbus-run-session -- $(NODE_TEST) $$(find e2e/desktop -name '*.test.ts' | sort) 2>&1 | tee $(LOGS)/desktop.log

test:
	@rm -rf $(LOGS); mkdir -p $(LOGS)
	@status=0; \
	for step in typecheck test-unit test-service test-e2e test-shell test-desktop test-packages; do \
	  $(MAKE) --no-print-directory $$step || { status=1; echo "$$step: FAILED"; echo "$$step" >> $(LOGS)/failed; }; \
	done; \
	scripts/test-summary $(LOGS); \
	exit $$status

bench: bench-desktop
	bench/initial-js-size
	bench/service-large
	bench/first-screen-js
	bench/message-list
	bench/mail-store

# Needs a display and a bus of its own, like the desktop tests.
bench-desktop: shell
	xvfb-run -a dbus-run-session -- node --import tsx bench/desktop-startup.ts

# The inbox from the offline cache and memory over a session, against the bare window (minutes:
# BENCH_ROUNDS, BENCH_SHOWN_SECONDS and BENCH_HIDDEN_SECONDS shorten it).
bench-desktop-inbox: shell-for-tests
	PELIMO_TEST_PORT=$(TEST_PORT) xvfb-run -a node --import tsx bench/desktop-inbox.ts

# From a click on a list row to the message's body painted, in Chromium against the local service
# (builds the UI for its own port, PELIMO_BENCH_PORT; BENCH_COPIES runs of each kind).
bench-reader:
	node --import tsx bench/reader-open.ts

# The same in the shell's engine (BENCH_ROUNDS openings from memory).
bench-reader-desktop: shell-for-tests
	PELIMO_TEST_PORT=$(TEST_PORT) xvfb-run -a node --import tsx bench/reader-open-desktop.ts

# Debian packages into build/packages/: the desktop application built for release (its own UI and
# shell builds under build/package/, so the development builds stay as they are) and the service.
# PACKAGE_VERSION defaults to the project's version; PELIMO_SERVICE_ORIGIN and PELIMO_UPDATE_PUBKEY
# are the release build's settings, as for `make shell`.
PACKAGE_VERSION ?= $(VERSION)
PACKAGE_OUT := build/packages
PACKAGE_BUILD := build/package
PELIMO_SERVICE_ORIGIN ?= https://api.pelimo.app
# Debian's hardening flags at -O2 (GCC 12 warns falsely about std::string at -O3); the warnings stay
# errors. The package strips the debugging information.
# CMake reads no CPPFLAGS, so the preprocessor's (_FORTIFY_SOURCE) go with the compilers'.
package-flags = CFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CFLAGS)" \
  CXXFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)"
package-version = $(or $(PACKAGE_VERSION),$(shell sed -n 's/^project.pelimo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt))

package: package-desktop package-service package-check

package-desktop:
	VITE_PELIMO_SERVICE_ORIGIN=$(PELIMO_SERVICE_ORIGIN) npx vite build --config ui/vite.config.ts \
	  --outDir $(abspath $(PACKAGE_BUILD)/ui) --emptyOutDir --logLevel warn
	$(package-flags) cmake -S . -B $(PACKAGE_BUILD)/shell -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELIMO_TESTS=OFF \
	  -DPELIMO_UI_DIST=$(abspath $(PACKAGE_BUILD)/ui) -DPELIMO_VERSION=$(package-version) \
	  -DPELIMO_SERVICE_ORIGIN=$(PELIMO_SERVICE_ORIGIN) -DPELIMO_UPDATE_PUBKEY=$(PELIMO_UPDATE_PUBKEY) >/dev/null
	cmake --build $(PACKAGE_BUILD)/shell --target pelimo
	packaging/deb/build-desktop $(PACKAGE_BUILD)/shell $(package-version) $(PACKAGE_OUT)

package-service:
	packaging/deb/build-service $(package-version) $(PACKAGE_OUT)

# lintian (errors fail; the warnings left are explained in the README) and the AppStream metainfo.
package-check:
	packaging/deb/check $(PACKAGE_OUT)/*_$(package-version)_*.deb

# Both packages and the desktop application's signed update package, for the service's update
# folder: make release VERSION=x.y.z KEY=minisign.key (the key's public half is built in).
release:
	@[ -n "$(VERSION)" ] && [ -n "$(KEY)" ] || { echo "usage: make release VERSION=x.y.z KEY=minisign.key" >&2; exit 2; }
	dir=$$(mktemp -d) && minisign -R -s $(KEY) -p $$dir/key.pub >/dev/null && key=$$(base64 -w0 $$dir/key.pub) && rm -r $$dir && \
	  $(MAKE) --no-print-directory package PACKAGE_VERSION=$(VERSION) PELIMO_UPDATE_PUBKEY=$$key
	packaging/deb/update-package $(PACKAGE_BUILD)/shell $(VERSION) $(KEY) $(PACKAGE_OUT)
	@# The metainfo's screenshots, to be published at the addresses it names.
	@if ls e2e/artifacts/layouts/mail-{1400,900,600}.png >/dev/null 2>&1; then \
	  mkdir -p $(PACKAGE_OUT)/screenshots && cp e2e/artifacts/layouts/mail-{1400,900,600}.png $(PACKAGE_OUT)/screenshots/; \
	else echo "release: no layouts in e2e/artifacts/layouts/ (run e2e/mail-page.test.ts) for the screenshots"; fi

# As root: the packages and two releases signed with the test key, made by the release scripts from
# the tests' shell build into build/test-packages/, then installed, run and removed
# (e2e/packages/run and install.test.ts); not as root the test is reported skipped. Installing and
# removing packages runs dpkg's triggers, so the file gets five minutes.
test-packages: shell-for-tests
	@mkdir -p $(LOGS)
	PELIMO_TEST_PORT=$(TEST_PORT) e2e/packages/run $(SHELL_BUILD) build/test-packages xvfb-run -a dbus-run-session -- \
	  $(subst --test-timeout=$(TEST_TIMEOUT_MS),--test-timeout=300000,$(NODE_TEST)) e2e/packages/install.test.ts 2>&1 | tee $(LOGS)/packages.log

clean:
	rm -rf ui/dist build

# The real service against a 10,000-message inbox on a loopback Dovecot: first page, whole sync, a
# delivery to its WebSocket frame, a page from the store, resident memory (BENCH_MESSAGES).
# The service runs bundled, as its package runs it (BENCH_SERVICE_BUNDLE= runs it from source).
BENCH_SERVICE_BUNDLE ?= build/bench-service/service.mjs
bench-service-imap:
	$(if $(BENCH_SERVICE_BUNDLE),packaging/bundle-service $(dir $(BENCH_SERVICE_BUNDLE)))
	BENCH_SERVICE_BUNDLE=$(BENCH_SERVICE_BUNDLE) node --import tsx bench/service-imap.ts $(BENCH_MESSAGES)

# The operators' console's pages over 1,000 users and 5,000 mailboxes (figures only).
bench-service-console:
	node --import tsx bench/service-console.ts
