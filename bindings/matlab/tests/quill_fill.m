function quill_fill()
  % quill's image and disparity fills against the stand-in plug-in's frame,
  % whose every pixel differs from its neighbours.
  fixturectl('reset');
  expect_eq(quill('init'), 0, 'init');
  W = fixturectl('get', 'width');
  H = fixturectl('get', 'height');
  grey(W, H);
  colour(W, H);
  refusals(W, H);
  disparity(W, H);
  timeout(W, H);
  disp('quill_fill: all passed');
end

function P = plane(name, W, H)
  % The frame's row-major plane as an H x W matrix.
  P = reshape(fixturectl('plane', name), W, H)';
end

function C = colour_plane(name, W, H)
  raw = fixturectl('plane', name);
  C = zeros(H, W, 3);
  for k = 1:3
    C(:, :, k) = reshape(raw(k:4:end), W, H)' / 256;
  end
end

function grey(W, H)
  L = zeros(H, W);
  expect_eq(quill('getImage', L), 0, 'getImage grey');
  expect_eq(L, plane('left', W, H), 'left grey fill');
  expect_eq(numel(unique(L)), W * H, 'distinct pixels');

  L = zeros(H, W);
  R = zeros(H, W);
  expect_eq(quill('getImage', L, R), 0, 'getImage left and right');
  expect_eq(L, plane('left', W, H), 'left of a pair');
  expect_eq(R, plane('right', W, H), 'right of a pair');

  % The fill writes into the caller's array itself, and so into every
  % variable that shares its data.
  A = zeros(H, W);
  B = A;
  quill('getImage', A);
  expect_eq(B, A, 'aliases see the fill');
end

function colour(W, H)
  fixturectl('set', 'withColorLeft', 1);
  C = zeros(H, W, 3);
  expect_eq(quill('getImage', C), 0, 'getImage colour');
  expected = colour_plane('color', W, H);
  expect_eq(C, expected, 'colour fill: R, G, B planes, byte / 256');
  expect_eq(all(mod(C(:) * 256, 1) == 0), true, 'multiples of 1/256');

  % A grey target of a colour frame gets the grey plane.
  L = zeros(H, W);
  expect_eq(quill('getImage', L), 0, 'grey target of a colour frame');
  expect_eq(L, plane('left', W, H), 'grey plane of a colour frame');

  % The right camera has no colour: a grey target still works, and the
  % result is that of the grey accessor.
  R = zeros(H, W);
  expect_eq(quill('getImage', C, R), 0, 'colour left, grey right');
  expect_eq(R, plane('right', W, H), 'right grey');
  Rc = -7 * ones(H, W, 3);
  C = -7 * ones(H, W, 3);
  expect_error(@() quill('getImage', C, Rc), 'Image is NULL.');
  expect_eq(C, -7 * ones(H, W, 3), 'left untouched when the right target is refused');

  fixturectl('set', 'withColorRight', 1);
  Rc = zeros(H, W, 3);
  expect_eq(quill('getImage', C, Rc), 0, 'colour pair');
  expect_eq(Rc, colour_plane('colorRight', W, H), 'right colour fill');

  fixturectl('set', 'withColorLeft', 0);
  fixturectl('set', 'withColorRight', 0);
  C = -7 * ones(H, W, 3);
  expect_error(@() quill('getImage', C), 'Image is NULL.');
  expect_eq(C, -7 * ones(H, W, 3), 'colour target of a grey frame untouched');
end

function refusals(W, H)
  targets = {-7 * ones(H, W + 1), 'Image array must be'; ...
             -7 * ones(W, H), 'Image array must be'; ...
             -7 * ones(H - 1, W), 'Image array must be'; ...
             sparse(-7 * ones(H, W)), 'real, full double array.'; ...
             single(-7 * ones(H, W)), 'real, full double array.'; ...
             complex(-7 * ones(H, W), 0), 'real, full double array.'; ...
             int16(-7 * ones(H, W)), 'real, full double array.'; ...
             -7 * ones(H, W, 2, 2), 'Image array must be 2 (grayscale) or 3 (color) dimensions.'};
  fixturectl('set', 'withColorLeft', 1);
  targets(end + 1, :) = {-7 * ones(H, W, 4), 'Image array must be'};
  for i = 1:rows(targets)
    T = targets{i, 1};
    before = T;
    try
      quill('getImage', T);
      error('target %d was accepted', i);
    catch err
      if isempty(strfind(err.message, targets{i, 2}))
        error('target %d: unexpected error "%s"', i, err.message);
      end
    end
    expect_eq(T, before, sprintf('refused target %d untouched', i));
  end
  fixturectl('set', 'withColorLeft', 0);
  % Commands run normally after a refusal.
  L = zeros(H, W);
  expect_eq(quill('getImage', L), 0, 'getImage after refusals');
  expect_eq(L, plane('left', W, H), 'fill after refusals');
end

function disparity(W, H)
  % The stand-in's frame is too small to match: no disparity plane to copy.
  quill('getImage');
  D = -7 * ones(H, W);
  expect_error(@() quill('getDisparity', D), 'Image is NULL.');
  expect_eq(D, -7 * ones(H, W), 'no fill when the matching failed');

  fixturectl('set', 'withDisparity', 1);
  quill('getImage');
  D = zeros(H, W);
  expect_eq(quill('getDisparity', D), 0, 'getDisparity');
  expect_eq(D, plane('disparity', W, H), 'disparity fill');
  expect_eq(any(D(:) < 0), true, 'negative disparities stay negative');
  D3 = -7 * ones(H, W, 3);
  expect_error(@() quill('getDisparity', D3), 'Disparity array must be 2 dimensions.');
  expect_eq(D3, -7 * ones(H, W, 3), 'refused disparity target untouched');
  Dw = -7 * ones(H, W + 2);
  expect_error(@() quill('getDisparity', Dw), sprintf('Disparity array must be %d x %d.', H, W));
  expect_eq(Dw, -7 * ones(H, W + 2), 'wrong-size disparity target untouched');
  expect_error(@() quill('getDisparity', sparse(zeros(H, W))), 'real, full double array.');
  expect_error(@() quill('getDisparity'), 'Should be one argument to getDisparity.');
  fixturectl('set', 'withDisparity', 0);
end

function timeout(W, H)
  fixturectl('set', 'framesLeft', 0);
  L = -7 * ones(H, W);
  expect_eq(quill('getImage', L), -1, 'timed-out grab');
  expect_eq(L, -7 * ones(H, W), 'no fill after a time-out');
  expect_eq(fixturectl('get', 'lastTimeout'), 500, 'grabs wait 500 ms');
  expect_eq(quill('getImage'), -1, 'getImage without arrays');
end
