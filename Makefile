# Developer entry points: `make run` and `make test` install what is missing, build and run.
BUILD_DIR ?= build
BUILD_TYPE ?= Debug
JOBS ?= $(shell nproc)

PACKAGES := cmake ninja-build g++ make pkg-config ccache \
	libboost-dev libboost-thread-dev libboost-regex-dev libboost-filesystem-dev \
	libboost-date-time-dev libboost-iostreams-dev libboost-program-options-dev \
	libcurl4-openssl-dev libsqlite3-dev sqlite3 zlib1g-dev libzip-dev libssl-dev openssl \
	libgtest-dev libgmock-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test run clean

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

# Starts the main program once there is one; until then lists what was built.
run: build
	@if [ -x $(BUILD_DIR)/bin/Quillmere_Tray ]; then \
		exec $(BUILD_DIR)/bin/Quillmere_Tray; \
	else \
		echo "No program of the suite starts yet. Built:"; \
		find $(BUILD_DIR) \( -name '*.so' -o -name '*.a' \) ! -path '*/CMakeFiles/*' | sort | sed 's/^/  /'; \
		find $(BUILD_DIR)/bin -maxdepth 1 -type f -perm -u+x ! -name '*_test' ! -name '*_helper' \
			! -name '*.so' ! -name 'qm_test_pch' | sort | sed 's/^/  /'; \
		echo "and $$(find $(BUILD_DIR)/bin -maxdepth 1 -type f -name '*_test' | wc -l) test programs in $(BUILD_DIR)/bin (make test runs them)."; \
	fi

clean:
	rm -rf $(BUILD_DIR)
