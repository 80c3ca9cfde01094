// The messaging pages' options; the fixture server answers with others where a test sets them.
window.FIXTURE_OPTIONS = {};
