# Developer entry points: `make run` and `make test` install what is missing, build and run.
BUILD_DIR ?= build
BUILD_TYPE ?= Debug
JOBS ?= $(shell nproc)

PACKAGES := cmake ninja-build g++ make pkg-config ccache lld \
	libboost-dev libboost-thread-dev libboost-regex-dev libboost-filesystem-dev \
	libboost-date-time-dev libboost-iostreams-dev libboost-program-options-dev \
	libcurl4-openssl-dev libsqlite3-dev sqlite3 zlib1g-dev libzip-dev libssl-dev openssl \
	libgtest-dev libgmock-dev nlohmann-json3-dev python3 rclone chromium chromium-driver \
	libpng-dev libjpeg62-turbo-dev libfreetype-dev libfontconfig1-dev fonts-liberation2 fonts-dejavu-core

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test test-asan test-tsan test-stress run clean gallery

all: build

# Installs only the Debian packages that are missing; the package lists are refreshed once, and
# only when something must be installed.
deps:
	@missing=""; \
	for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
		echo "Installing:$$missing"; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
		cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --no-tests=error

# The tests again and again under load, to find those that pass only by chance (tools/stress):
# STRESS_ROUNDS rounds of every test, or of the labels in STRESS_LABELS, at twice the cores' jobs
# beside one busy loop per core. Every failure is kept with its output and round in
# $(BUILD_DIR)/stress, and the run ends with a line per failing test. STRESS_ARGS passes more, for
# example STRESS_ARGS='-- -R Dialog'.
STRESS_ROUNDS ?= 10
STRESS_LABELS ?=
STRESS_ARGS ?=
test-stress: build
	python3 tools/stress/stress_run.py --build-dir $(BUILD_DIR) --rounds $(STRESS_ROUNDS) \
		$(if $(STRESS_LABELS),--labels $(STRESS_LABELS)) $(STRESS_ARGS)

# The dialogs' pictures: every scene of the gallery, at each DPI and theme setting, as PNG files in
# $(BUILD_DIR)/gallery.
gallery: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target qm_ui_gallery
	$(BUILD_DIR)/bin/qm_ui_gallery --out $(BUILD_DIR)/gallery

# The same tests under sanitizers, each in a build folder of its own. Every finding fails the test
# that made it: AddressSanitizer and UndefinedBehaviorSanitizer stop at the first error (leaks
# included), ThreadSanitizer at the first race report not listed, with its reason, in
# cmake/tsan-suppressions.txt.
ASAN_DIR ?= build-asan
# The layer is linked into each program and shared library, and like a DLL each keeps its own
# copy of module-wide variables (ATL's module pointer among them): the one-definition check reports
# only variables whose copies differ in size.
TSAN_DIR ?= build-tsan
ASAN_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1:handle_sigill=1:detect_odr_violation=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/cmake/tsan-suppressions.txt
# The test areas (labels: a CMakeLists folder's, as platform, utils, client_transport, client_db,
# client_db_cache, testing_cloud_emulator, client_vfs, client_vfs_local, client, client_cloud,
# service, service_html_template, syncmanager_shared, syncmanager_db, syncmanager_engine,
# syncmanager_api, syncmanager_logger, shellutils, utils_settings, shellext_namespace,
# shellext_integration, shellext_propsheets, driver, tray, reporter; a test folder's own, as
# tray_app, tray_minifilter, tray_session; or the threaded programs of a large folder,
# platform_threads and syncmanager_engine_threads) a sanitizer run builds and runs; empty means
# every test.
ASAN_AREAS ?=
TSAN_AREAS ?=
# Benchmarks (suites named *_benchmark) measure speed, which says nothing under a sanitizer: they
# are left out of these runs.
# Further ctest arguments for the sanitizer runs (for example SAN_TESTS='-R Registry').
SAN_TESTS ?=

empty :=
space := $(empty) $(empty)
# $(call sanitized,<dir>,<QM_SANITIZE>,<areas>,<environment>)
define sanitized
	@if [ ! -f $(1)/build.ninja ]; then \
		cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=$(2); \
	fi
	cmake --build $(1) -j $(JOBS) $(if $(3),--target $(addprefix tests_,$(3)))
	cd $(1) && $(4) ctest -j $(JOBS) --output-on-failure --no-tests=error -E '_benchmark\.' \
		$(if $(3),-L '^($(subst $(space),|,$(strip $(3))))$$') $(SAN_TESTS)
endef

test-asan: deps
	$(call sanitized,$(ASAN_DIR),address,$(ASAN_AREAS),$(ASAN_ENV))

test-tsan: deps
	$(call sanitized,$(TSAN_DIR),thread,$(TSAN_AREAS),$(TSAN_ENV))

# Runs the sync service with its web interface and the signed-in tray against the cloud emulator,
# everything kept in $(BUILD_DIR)/run, in the foreground until Ctrl-C (testing/run/README.md).
run: build
	exec $(BUILD_DIR)/bin/quillmere_run

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR)
