function quill_readme()
  % Runs the first Octave session of bindings/README.md as it is written
  % there, against the 1394 build over the simulated bus, and requires the
  % disparity it shows to have matched at least half of the pixels. Only the
  % plot is left out (the tests run without a window system).
  here = fileparts(mfilename('fullpath'));
  text = fileread(fullfile(here, '..', '..', 'README.md'));
  lines = strsplit(text, "\n");
  start = find(strcmp(lines, '## A first session in Octave'), 1);
  if isempty(start)
    error('README: no "A first session in Octave" section');
  end
  code = {};
  for i = start + 1:numel(lines)
    line = lines{i};
    if strncmp(line, '## ', 3)
      break;
    end
    if strncmp(line, '    ', 4) && isempty(strfind(line, 'imagesc'))
      code{end + 1} = line(5:end);
    end
  end
  if isempty(code)
    error('README: the session has no code');
  end
  session = strjoin(code, "\n");
  if isempty(strfind(session, 'getDisparity'))
    error('README: the session shows no disparity');
  end
  evalc(session);   % the session's variables land here; its printed answers are dropped
  matched = mean(D(:) >= 0);
  printf('README session: %.1f%% of the pixels matched\n', 100 * matched);
  if matched < 0.5
    error('README session: only %.1f%% of the pixels matched', 100 * matched);
  end
end
