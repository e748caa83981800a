function quill_commands()
  % quill's commands and argument checks against the stand-in plug-in.
  fixturectl('reset');
  before_init();
  call_shape();
  expect_eq(quill('init'), 0, 'init');
  expect_eq(quill('init'), 0, 'second init');
  expect_eq(fixturectl('get', 'created'), 1, 'sources made');
  expect_eq(mislocked('quill'), true, 'quill locked once a source exists');
  scalar_arguments();
  slot_results();
  long_command();
  param_files();
  survives_clear();
  stops_and_closes_at_exit();
  disp('quill_commands: all passed');
end

function before_init()
  L = -7 * ones(10, 12);
  cmds = {{'open'}, {'close'}, {'start'}, {'stop'}, {'setSize', 320, 240}, ...
          {'setRate', 15}, {'setFrameDiv', 1}, {'setRect', 1}, {'setRect', 0}, ...
          {'setColor', 1}, {'setColor', 1, 1}, {'getImage'}, {'getImage', L}, ...
          {'readParamFile', 'head.ini'}, {'display'}};
  for i = 1:numel(cmds)
    c = cmds{i};
    expect_eq(quill(c{:}), -1, ['before init: ' c{1}]);
  end
  expect_eq(L, -7 * ones(10, 12), 'target untouched before init');
  expect_error(@() quill('getDisparity', L), 'Image is NULL.');
  expect_eq(fixturectl('get', 'created'), 0, 'no source before init');
  expect_eq(mislocked('quill'), false, 'quill not locked before init');
end

function call_shape()
  expect_error(@() quill(), 'One, two, or three inputs required.');
  expect_error(@() quill('init', 1, 2, 3), 'One, two, or three inputs required.');
  expect_error(@() two_outputs(), 'Too many output arguments');
  expect_error(@() quill(5), 'Input function name must be a string.');
  expect_error(@() quill(['ab'; 'cd']), 'Input function name must be a row vector.');
  expect_error(@() quill(''), 'Input function name must be a row vector.');
  expect_error(@() quill('Open'), 'Not a valid function.');
  expect_error(@() quill('open '), 'Not a valid function.');
end

function two_outputs()
  [a, b] = quill('init');
end

function scalar_arguments()
  expect_error(@() quill('setSize', 640), 'setSize takes 2 arguments.');
  expect_eq(quill('setSize', 640, 480), 0, 'setSize');
  expect_eq([fixturectl('get', 'sizeW'), fixturectl('get', 'sizeH')], [640 480], 'size passed');

  rates = [7.9 7; 7.5 7; 15 15; -2.5 -2; 2147483647.5 2147483647];
  for i = 1:rows(rates)
    expect_eq(quill('setRate', rates(i, 1)), 0, 'setRate');
    expect_eq(fixturectl('get', 'rate'), rates(i, 2), sprintf('rate from %g', rates(i, 1)));
  end
  fixturectl('set', 'rate', 99);
  bad = {NaN, Inf, -Inf, 2147483648, -1e10, [1 2], 'a', single(3), 1 + 2i, sparse(3), int32(3), [], true};
  for i = 1:numel(bad)
    expect_error(@() quill('setRate', bad{i}), 'Parameter must be a scalar.');
  end
  expect_eq(fixturectl('get', 'rate'), 99, 'refused rates never reach the source');
  expect_error(@() quill('setRate'), 'setRate takes one argument.');
  expect_error(@() quill('setRate', 1, 2), 'setRate takes one argument.');

  expect_eq(quill('setFrameDiv', 2), 0, 'setFrameDiv');
  expect_eq(fixturectl('get', 'frameDiv'), 2, 'divisor passed');
  expect_error(@() quill('setFrameDiv'), 'setFrameDiv takes one argument.');
  expect_error(@() quill('setRect'), 'setRect takes one argument.');

  quill('setColor', 1);
  expect_eq([fixturectl('get', 'colorL'), fixturectl('get', 'colorR')], [1 0], 'setColor(1)');
  quill('setColor', 1, 1);
  expect_eq([fixturectl('get', 'colorL'), fixturectl('get', 'colorR')], [1 1], 'setColor(1, 1)');
  quill('setColor', 0, 2.5);
  expect_eq([fixturectl('get', 'colorL'), fixturectl('get', 'colorR')], [0 1], 'setColor(0, 2.5)');
  calls = fixturectl('get', 'colorCalls');
  expect_error(@() quill('setColor'), 'Should be one or two arguments to setColor.');
  expect_error(@() quill('setColor', 1, NaN), 'Parameter must be a scalar.');
  expect_eq(fixturectl('get', 'colorCalls'), calls, 'refused setColor never reaches the source');
end

function slot_results()
  fixturectl('set', 'setRectReturns', 0);
  expect_eq(quill('setRect', 0), 0, 'setRect(0) ending off');
  expect_eq(quill('setRect', 1), -1, 'setRect(1) ending off');
  fixturectl('set', 'setRectReturns', 1);
  expect_eq(quill('setRect', 1), 0, 'setRect(1) ending on');
  expect_eq(quill('open'), 0, 'open');
  expect_eq(quill('start'), 0, 'start');
  fixturectl('set', 'setRateResult', 0);
  expect_eq(quill('setRate', 30), -1, 'rate refused by the source');
  fixturectl('set', 'setRateResult', 1);
  expect_eq(quill('stop'), 0, 'stop');
  fixturectl('set', 'closeResult', 0);
  expect_eq(quill('close'), -1, 'close failing');
  fixturectl('set', 'closeResult', 1);
  expect_eq(quill('close'), 0, 'close');
end

function long_command()
  fixturectl('set', 'framesLeft', -1);
  expect_eq(quill('getImage'), 0, 'getImage');
  served = fixturectl('get', 'framesServed');
  lastwarn('');
  cmd = ['getImage' repmat(' ', 1, 119)];   % 127 characters
  expect_error(@() quill(cmd), 'Not a valid function.');
  expect_eq(lastwarn(), 'Not enough space. String is truncated.', 'warning on a long command');
  expect_eq(fixturectl('get', 'framesServed'), served, 'the previous command did not run again');
  lastwarn('');
  expect_error(@() quill(repmat('x', 1, 126)), 'Not a valid function.');
  expect_eq(lastwarn(), '', 'no warning at 126 characters');
  expect_error(@() quill(repmat('x', 1, 100000)), 'Not a valid function.');
end

function param_files()
  expect_eq(quill('readParamFile', 'calib/head.ini'), 0, 'readParamFile');
  expect_eq(fixturectl('get', 'paramFile'), 'calib/head.ini', 'file name passed');
  fixturectl('set', 'readParamsResult', 0);
  expect_eq(quill('readParamFile', 'missing.ini'), -1, 'missing file is a -1, not an error');
  fixturectl('set', 'readParamsResult', 1);
  longName = ['/data/' repmat('d', 1, 140) '/head.ini'];
  expect_error(@() quill('readParamFile', longName), 'Parameter string is too long.');
  expect_eq(fixturectl('get', 'paramFile'), 'missing.ini', 'a long name reads no file');
  expect_eq(quill('readParamFile', repmat('n', 1, 126)), 0, '126 characters fit');
  expect_error(@() quill('readParamFile', 5), 'Parameter must be a string.');
  expect_error(@() quill('readParamFile', ['ab'; 'cd']), 'Parameter string must be a row vector.');
  expect_error(@() quill('readParamFile'), 'readParamFile takes one argument.');
  % The file name shares the command buffer; the next command is its own.
  expect_eq(quill('stop'), 0, 'command after a file name');
end

function stops_and_closes_at_exit()
  % A second Octave starts the source and exits without stopping it; the
  % bridge stops and closes the source on the way out.
  log = [tempname() '.log'];
  setenv('BINDLE_FIXTURE_LOG', log);
  octave = fullfile(OCTAVE_HOME, 'bin', 'octave-cli');
  quillDir = fileparts(which('quill'));
  cmd = sprintf('%s --no-gui --norc --quiet --no-window-system --path %s --eval "quill(''init''); quill(''start''); exit(0)"', ...
                octave, quillDir);
  status = system(cmd);
  unsetenv('BINDLE_FIXTURE_LOG');
  expect_eq(status, 0, 'child Octave');
  text = fileread(log);
  delete(log);
  expect_eq(strtrim(text), sprintf('Stop\nClose'), 'calls at exit');
end

function survives_clear()
  % Once a source exists, clear must not unload the bridge (and bindle and
  % the plug-in below it): the source is still there afterwards.
  clear quill
  clear all
  expect_eq(quill('getImage'), 0, 'grab after clear');
  expect_eq(fixturectl('get', 'created'), 1, 'still the first source');
end
