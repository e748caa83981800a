function expect_eq(actual, expected, what)
  % Requires isequal(actual, expected); what names the check.
  if ~isequal(actual, expected)
    error('%s: expected %s, got %s', what, mat2str(expected), mat2str(actual));
  end
end
