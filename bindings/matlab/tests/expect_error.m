function expect_error(fn, text)
  % Runs fn and requires that it fails with a message ending in text.
  try
    fn();
  catch err
    msg = err.message;
    if numel(msg) < numel(text) || ~strcmp(msg(end-numel(text)+1:end), text)
      error('expected error "%s", got "%s"', text, msg);
    end
    return;
  end
  error('expected error "%s", but the call succeeded', text);
end
