"""Fixtures of the end-to-end tests: a fresh temporary folder for each test, an X session in it
whose every process ends with the test, also when it fails, and the program under test.

The programs come from the environment, as CTest gives them: KODQR_PROGRAM (the program under
test), KODQR_CLOSE_WINDOW (the helper that asks a window to close) and, for the tests with
monitors, KODQR_SPLIT_SCREEN."""

import os
import shutil
import tempfile
from pathlib import Path

import pytest

from kodqr_driver import Program, XSession


def program_path(name):
    path = os.environ.get(name)
    if not path:
        pytest.fail(f"{name} is not set: a path that CTest, or make test-windows, gives the test", pytrace=False)
    return Path(path).resolve()


@pytest.fixture
def work():
    """A folder of the test's own, removed after it."""
    path = Path(tempfile.mkdtemp(prefix="kodqr-e2e-"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def open_session(request, work):
    """Makes a session of the given class (XSession or one built on it) in the test's folder, for
    the failure report to read, and closes it after the test, also when it fails."""
    opened = []

    def open_one(kind, *args):
        session = kind(work, *args)
        request.node.x_session = session
        opened.append(session)
        return session

    yield open_one
    for session in reversed(opened):
        session.close()


@pytest.fixture
def x(open_session):
    """The X session; started with x.start(SIZE, ..., wm=...)."""
    return open_session(XSession)


@pytest.fixture
def program(x):
    return Program(x, program_path("KODQR_PROGRAM"), program_path("KODQR_CLOSE_WINDOW"))


@pytest.fixture
def split_screen():
    return program_path("KODQR_SPLIT_SCREEN")


@pytest.fixture(scope="session")
def path_of():
    """The path of a file the environment names (CTest, or make test-windows), by its variable."""
    return program_path


# What a failing test saw goes into its report while its X server still runs: the fixtures
# end only after the report is made.
@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    session = getattr(item, "x_session", None)
    if report.failed and call.when in ("setup", "call") and session is not None:
        report.sections.append(("what the test saw", session.what_was_seen(item.name)))
