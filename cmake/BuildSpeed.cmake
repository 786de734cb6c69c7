# SPDX-License-Identifier: MIT
# Build speed: the targets whose files share heavy headers (GoogleTest and
# gmock in every test program, Qt Widgets in the window) precompile them once
# per target. Sources still include what they use; scripts/check runs
# clang-tidy without the precompiled header, so a missing include is caught.
# Included at the end of the top-level CMakeLists.txt, once every target exists.
# Off by default: at -O2 -g a test file's time goes to code generation, not
# to parsing, and it measured no faster with these (docs/HACKING.md).

option(DECKHAND_PCH "Precompile the heavy shared headers (GoogleTest, Qt)" OFF)
if(NOT DECKHAND_PCH)
  return()
endif()

set(deckhand_std_pch <algorithm> <chrono> <cstdint> <functional> <memory> <optional> <string>
    <vector>)
set(deckhand_gtest_pch <gtest/gtest.h> <gmock/gmock.h>)
set(deckhand_qt_pch <QAction> <QApplication> <QCheckBox> <QComboBox> <QLabel> <QLineEdit>
    <QMainWindow> <QMenu> <QPushButton> <QStatusBar> <QTableView> <QWidget>)

# clang stamps its precompiled headers with the time, which ccache would take
# as a change to every file that uses one.
set(deckhand_pch_options $<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>)

if(TARGET deckhand_panel)
  target_precompile_headers(deckhand_panel PRIVATE ${deckhand_std_pch} ${deckhand_qt_pch})
  target_compile_options(deckhand_panel PRIVATE ${deckhand_pch_options})
endif()

# Every test program (tests/CMakeLists.txt makes one per folder); the panel's
# also takes Qt's headers and QTest.
if(DECKHAND_BUILD_TESTS)
  get_property(deckhand_test_targets DIRECTORY ${PROJECT_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS deckhand_test_targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    target_precompile_headers(${target} PRIVATE ${deckhand_std_pch} ${deckhand_gtest_pch})
    target_compile_options(${target} PRIVATE ${deckhand_pch_options})
    if(target STREQUAL "panel_tests")
      target_precompile_headers(${target} PRIVATE ${deckhand_qt_pch} <QTest>)
    endif()
  endforeach()
endif()
